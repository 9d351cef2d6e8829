// The whole unit and its SD card directory: the shell's write test, logging runs
// started and stopped by timed host requests, and the --sd card states.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "unit_support.h"

namespace {

using twp_unit::TempDir;
using twp_unit::UnitProcess;

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t countLines(const std::string &text) {
    size_t n = 0;
    for (char c : text) {
        n += c == '\n';
    }
    return n;
}

const char kHeaderStart[] = "\"Interval\"|\"ms\"|0|0|1,\"Utc\"|\"ms\"|0|0|1,";

class UnitCard : public ::testing::Test {
  protected:
    // Runs the unit for `seconds` of unit time with the host requests of
    // `scenario` ("TIME usb TEXT" lines) and no other input.
    void run(const std::string &scenario, double seconds, std::vector<std::string> extra = {}) {
        const std::string path = scratch.path() + "/scenario.txt";
        std::ofstream(path) << scenario;
        std::vector<std::string> args = {
            "--clock",    "fast", "--for",       std::to_string(seconds),
            "--scenario", path,   "--log-stderr"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(unit.start(args));
        unit.close_stdin();
        ASSERT_EQ(0, unit.wait(60)) << unit.err();
    }
    std::string card(const std::string &name) const { return unit.data_dir() + "/sdcard/" + name; }
    TempDir scratch;
    UnitProcess unit;
};

TEST_F(UnitCard, EachLoggingRunWritesTheNextFile) {
    run("1 usb {\"log\":1}\n3 usb {\"log\":0}\n4 usb {\"log\":1}\n6 usb {\"log\":0}\n", 7);
    const std::string first = readFile(card("tw_0.log"));
    const std::string second = readFile(card("tw_1.log"));
    EXPECT_EQ(first.rfind(kHeaderStart, 0), 0u) << first.substr(0, 200);
    EXPECT_EQ(second.rfind(kHeaderStart, 0), 0u) << second.substr(0, 200);
    // About 2 s of records each, one line per record after the header.
    EXPECT_GT(countLines(first), 20u);
    EXPECT_GT(countLines(second), 20u);
    EXPECT_FALSE(std::filesystem::exists(card("tw_2.log")));
    EXPECT_NE(unit.err().find("Open: tw_0.log"), std::string::npos) << unit.err();
    EXPECT_NE(unit.err().find("Open: tw_1.log"), std::string::npos) << unit.err();
    EXPECT_NE(unit.err().find("Logging: wrote "), std::string::npos) << unit.err();
}

TEST_F(UnitCard, MissingCard) {
    run("1 usb {\"log\":1}\n3 usb {\"log\":0}\n", 4, {"--sd", "missing"});
    EXPECT_NE(unit.err().find("FS init error: 3"), std::string::npos) << unit.err();
    EXPECT_FALSE(std::filesystem::exists(card("tw_0.log")));
}

TEST_F(UnitCard, WriteProtectedCard) {
    run("1 usb {\"log\":1}\n3 usb {\"log\":0}\n", 4, {"--sd", "protected"});
    EXPECT_NE(unit.err().find("File open err: -2"), std::string::npos) << unit.err();
    EXPECT_FALSE(std::filesystem::exists(card("tw_0.log")));
}

// A card that mounts and opens files but fails every write: the failure is
// logged at ERR with the error LED, and no line is ever reported written.
TEST_F(UnitCard, FailingCardLogsTheFailureAndNoFalseCount) {
    run("1 usb {\"log\":1}\n3 usb {\"log\":0}\n", 4, {"--sd", "failing", "--show-leds"});
    const std::string &err = unit.err();
    EXPECT_NE(err.find("file: write error, stopped tw_0.log"), std::string::npos) << err;
    EXPECT_NE(err.find("LED 3 on"), std::string::npos) << err;
    for (size_t at = err.find("Logging: wrote "); at != std::string::npos;
         at = err.find("Logging: wrote ", at + 1)) {
        EXPECT_EQ(err.compare(at, 17, "Logging: wrote 0\r"), 0) << err.substr(at, 40);
    }
    EXPECT_EQ(readFile(card("tw_0.log")), "");
    EXPECT_FALSE(std::filesystem::exists(card("tw_1.log")));
}

TEST_F(UnitCard, ShellWriteTest) {
    ASSERT_TRUE(unit.start({"--usb", "stdio", "--clock", "fast"}));
    const size_t from = unit.out().size();
    ASSERT_TRUE(unit.write("testSD 3 1 0\r"));
    ASSERT_TRUE(unit.wait_for("SUCCESS", 20, from)) << unit.out();
    const std::string head =
        "Test Write: Lines: 3\r\nFlushing Enabled: 1\r\nCard Init... 0\r\n"
        "Opening File... 0\r\nWriting file..Ticks to write: ";
    const size_t at = unit.out().find(head);
    ASSERT_NE(at, std::string::npos) << unit.out();
    // Three flushed lines take the card some milliseconds: at least a tick.
    EXPECT_GT(atoi(unit.out().c_str() + at + head.size()), 0) << unit.out();
    unit.close_stdin();
    unit.wait(10);
    std::string lines;
    for (int i = 0; i < 3; ++i) {
        lines += "The quick brown fox jumped over the lazy dog\n";
    }
    EXPECT_EQ(readFile(card("test1.txt")), lines);
}

}  // namespace
