// The whole unit's USB port as a host program sees it: a pseudo-terminal that a
// program opens and closes and that survives a unit reset, and stdio runs that
// repeat exactly.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "unit_support.h"

namespace {

using twp_unit::UnitProcess;

using twp_unit::read_until;
using twp_unit::wait_for_path;
using twp_unit::write_text;

class UnitPty : public ::testing::Test {
  protected:
    void SetUp() override {
        link = unit_dir.path() + "/usbport";
        ASSERT_TRUE(unit.start({"--usb", "pty:" + link, "--clock", "realtime"}));
        ASSERT_TRUE(wait_for_path(link, 20)) << unit.err();
    }
    void TearDown() override {
        unit.send_signal(SIGTERM);
        EXPECT_EQ(unit.wait(20), 0);
    }
    int open_port() { return open(link.c_str(), O_RDWR | O_NOCTTY); }

    twp_unit::TempDir unit_dir;
    UnitProcess unit;
    std::string link;
};

TEST_F(UnitPty, AProgramOpeningThePortTalksToTheUnitAgainAfterReopening) {
    int fd = open_port();
    ASSERT_GE(fd, 0) << strerror(errno);
    std::string got;
    ASSERT_TRUE(write_text(fd, "{\"hb\":null}\r"));
    ASSERT_TRUE(read_until(fd, &got, "}\r\n{\"hb\":", 20)) << got;
    close(fd);

    // Closed and opened again, as a terminal program does.
    fd = open_port();
    ASSERT_GE(fd, 0);
    got.clear();
    ASSERT_TRUE(write_text(fd, "{\"hb\":null}\r"));
    ASSERT_TRUE(read_until(fd, &got, "{\"hb\":", 20)) << got;
    close(fd);
}

// As a freshly plugged serial device: reads block until a byte comes (cat, a
// shell's read), and what a program leaves unread when it closes the port is
// not handed to the next program that opens it.
TEST_F(UnitPty, OpensAsASerialDeviceAndForgetsWhatWasLeftUnread) {
    int fd = open_port();
    ASSERT_GE(fd, 0) << strerror(errno);
    struct termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    std::string got;
    ASSERT_TRUE(write_text(fd, "{\"hb\":null}\r"));
    ASSERT_TRUE(read_until(fd, &got, "{\"hb\":", 20)) << got;
    // A request whose reply nobody reads.
    ASSERT_TRUE(write_text(fd, "{\"getVer\":null}\r"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    fd = open_port();
    ASSERT_GE(fd, 0);
    got.clear();
    ASSERT_TRUE(write_text(fd, "{\"hb\":null}\r"));
    ASSERT_TRUE(read_until(fd, &got, "{\"hb\":", 20)) << got;
    EXPECT_EQ(got.find("\"ver\":"), std::string::npos) << got;
    close(fd);
}

TEST_F(UnitPty, ThePortSurvivesAUnitReset) {
    int fd = open_port();
    ASSERT_GE(fd, 0);
    std::string got;
    ASSERT_TRUE(write_text(fd, "{\"hb\":null}\r"));
    ASSERT_TRUE(read_until(fd, &got, "{\"hb\":", 20)) << got;
    ASSERT_TRUE(write_text(fd, "{\"sysReset\":null}\r"));
    // The unit starts again on the same pseudo-terminal; the open program is
    // seen again as soon as the host has enumerated the device.
    got.clear();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(write_text(fd, "{\"hb\":null}\r"));
        answered = read_until(fd, &got, "{\"hb\":", 0.5);
    }
    EXPECT_TRUE(answered) << got;
    unit.wait_for("\x01", 0.2);  // collects stderr meanwhile
    EXPECT_NE(unit.err().find("restarted after a processor reset"), std::string::npos)
        << unit.err();
    close(fd);
}

TEST(UnitStdio, TheSameInputGivesTheSameOutput) {
    const std::string input = "\rversion\r{\"hb\":null}\r{\"hb\":null}\r\rshowTasks\r";
    twp_unit::TempDir a, b;
    twp_unit::UnitResult first =
        twp_unit::run_unit({"--usb", "stdio", "--clock", "fast"}, a.path(), input, 60);
    twp_unit::UnitResult second =
        twp_unit::run_unit({"--usb", "stdio", "--clock", "fast"}, b.path(), input, 60);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("{\"hb\":"), std::string::npos) << first.out;
    EXPECT_EQ(first.out, second.out);
}

TEST(UnitTelemetry, APseudoTerminalIsOfferedAtTheLinkWhileTheUnitRuns) {
    twp_unit::TempDir dir;
    const std::string link = dir.path() + "/telemetry";
    UnitProcess unit(dir.path());
    ASSERT_TRUE(unit.start(
        {"--usb", "none", "--telemetry", "pty:" + link, "--clock", "realtime", "--for", "1"}));
    struct stat st;
    bool linked = false;
    for (int i = 0; i < 100 && !linked; ++i) {
        usleep(10 * 1000);
        linked = lstat(link.c_str(), &st) == 0;
    }
    EXPECT_TRUE(linked);
    EXPECT_EQ(unit.wait(30), 0);
    EXPECT_NE(unit.err().find("twp: telemetry port at /dev/pts/"), std::string::npos) << unit.err();
    // The link goes with the unit, so no program opens a pseudo-terminal that
    // is no longer there.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

}  // namespace
