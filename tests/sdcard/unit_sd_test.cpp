// The whole unit and its SD card directory: the shell's write test, a logging
// run started and stopped over the API, and the --sd card states.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "unit_support.h"

namespace {

using twp_unit::UnitProcess;

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class UnitCard : public ::testing::Test {
  protected:
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--usb", "stdio", "--clock", "fast", "--log-stderr"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(unit.start(args));
    }
    void TearDown() override {
        unit.close_stdin();
        unit.wait(10);
    }
    bool exchange(const std::string &bytes, const std::string &expected, double seconds = 20) {
        from = unit.out().size();
        return unit.write(bytes) && unit.wait_for(expected, seconds, from);
    }
    std::string card(const std::string &name) const { return unit.data_dir() + "/sdcard/" + name; }
    UnitProcess unit;
    size_t from = 0;
};

TEST_F(UnitCard, ShellWriteTest) {
    start();
    ASSERT_TRUE(exchange("testSD 3 1 0\r", "SUCCESS")) << unit.out();
    EXPECT_NE(unit.out().find("Test Write: Lines: 3\r\nFlushing Enabled: 1\r\nCard Init... 0\r\n"
                              "Opening File... 0\r\nWriting file..Ticks to write: "),
              std::string::npos)
        << unit.out();
    std::string lines;
    for (int i = 0; i < 3; ++i) {
        lines += "The quick brown fox jumped over the lazy dog\n";
    }
    EXPECT_EQ(readFile(card("test1.txt")), lines);
}

TEST_F(UnitCard, ShellWriteTestWithoutACard) {
    start({"--sd", "missing"});
    ASSERT_TRUE(exchange("testSD 1 0 0\r", "Card Init... ERROR3\r\n")) << unit.out();
    EXPECT_FALSE(std::filesystem::exists(card("test1.txt")));
}

TEST_F(UnitCard, LoggingRunWritesOneNumberedFile) {
    start();
    ASSERT_TRUE(exchange("{\"log\":1}\r", "{\"log\":{\"rc\":1}}")) << unit.out();
    ASSERT_TRUE(exchange("{\"log\":0}\r", "{\"log\":{\"rc\":1}}")) << unit.out();
    unit.close_stdin();
    unit.wait(20);
    EXPECT_NE(unit.err().find("Open: tw_0.log"), std::string::npos) << unit.err();
    EXPECT_NE(unit.err().find("Logging: wrote "), std::string::npos) << unit.err();
    const std::string log = readFile(card("tw_0.log"));
    EXPECT_EQ(log.rfind("\"Interval\"|\"ms\"|0|0|1,", 0), 0u) << log;
    EXPECT_FALSE(std::filesystem::exists(card("tw_1.log")));
}

}  // namespace
