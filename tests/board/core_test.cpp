// The board core: hidden options carried across a reset, reset causes,
// descriptors kept across exec, stop hooks.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board_core.h"

namespace {

// Checks the board core's process-wide lists and settings: exec arguments and hidden options,
// reset cause names, descriptor flags, the data directory, and the stop and boot hooks. Hidden
// options are shared state that outlives a test, so the fixture clears them both before and after
// each one. Options enter through two calls, one for values received and one for arguments to pass
// on, and the tests read the result back through the lookup and the exec list. The hook tests
// record into globals, which they clear first.
class BoardCoreTest : public ::testing::Test {
  protected:
    void SetUp() override { board_clear_hidden_options(); }
    void TearDown() override { board_clear_hidden_options(); }
};

TEST_F(BoardCoreTest, ExecArgsMustBeNameEqualsValue) {
    const struct {
        const char *arg;
        bool ok;
    } cases[] = {
        {"--usb-fd=5", true}, {"--empty=", true}, {"--usb-fd", false}, {"-x=1", false},
        {"usb-fd=5", false},  {"--=5", false},    {"", false},         {nullptr, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.ok, board_add_exec_arg(c.arg)) << (c.arg ? c.arg : "null");
    }
    std::vector<std::string> expected = {"--usb-fd=5", "--empty="};
    EXPECT_EQ(expected, board_exec_args());
    EXPECT_STREQ("5", board_hidden_option("usb-fd"));
    EXPECT_STREQ("", board_hidden_option("empty"));
    // A lookup needs the whole name: "usb" is only a prefix of the stored "usb-fd", so it finds
    // nothing.
    EXPECT_EQ(nullptr, board_hidden_option("usb"));
}

TEST_F(BoardCoreTest, ReceivedOptionsAreCarriedUnlessReplaced) {
    board_set_hidden_option("usb-fd", "3");
    board_set_hidden_option("telemetry-fd", "4");
    ASSERT_TRUE(board_add_exec_arg("--usb-fd=7"));
    std::vector<std::string> expected = {"--usb-fd=7", "--telemetry-fd=4"};
    EXPECT_EQ(expected, board_exec_args());
    EXPECT_STREQ("7", board_hidden_option("usb-fd"));
}

TEST_F(BoardCoreTest, ResetCauseNamesRoundTrip) {
    for (BoardResetCause cause :
         {BOARD_RESET_POWER_ON, BOARD_RESET_SOFTWARE, BOARD_RESET_WATCHDOG}) {
        BoardResetCause parsed = BOARD_RESET_POWER_ON;
        ASSERT_TRUE(board_parse_reset_cause(board_reset_cause_name(cause), &parsed));
        EXPECT_EQ(cause, parsed);
    }
    // Preset so that the last check can show a failed parse leaves the output as it was.
    BoardResetCause parsed = BOARD_RESET_SOFTWARE;
    EXPECT_FALSE(board_parse_reset_cause("brownout", &parsed));
    EXPECT_FALSE(board_parse_reset_cause(nullptr, &parsed));
    EXPECT_EQ(BOARD_RESET_SOFTWARE, parsed);
}

TEST_F(BoardCoreTest, KeepsDescriptorOpenAcrossExec) {
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    EXPECT_EQ(0, board_keep_fd_across_exec(fds[0]));
    EXPECT_EQ(0, fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
    // O_CLOEXEC set the flag on both ends, so the untouched end shows that only the requested
    // descriptor was changed.
    EXPECT_NE(0, fcntl(fds[1], F_GETFD) & FD_CLOEXEC);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(-1, board_keep_fd_across_exec(fds[0]));
}

TEST_F(BoardCoreTest, DataPathJoinsTheDirectory) {
    board_set_data_dir("/tmp/unit");
    EXPECT_EQ("/tmp/unit/flash.bin", board_data_path("flash.bin"));
    board_set_data_dir("/tmp/unit/");
    EXPECT_EQ("/tmp/unit/sdcard", board_data_path("sdcard"));
    board_set_data_dir("./twp-data");
}

std::vector<int> g_hookOrder;

TEST_F(BoardCoreTest, StopHooksRunOnceEachInOrder) {
    g_hookOrder.clear();
    BoardStopHook first = [] { g_hookOrder.push_back(1); };
    BoardStopHook second = [] { g_hookOrder.push_back(2); };
    board_add_stop_hook(first);
    board_add_stop_hook(second);
    // The repeated hook and the null one are dropped, so the run order is that of first
    // registration: 1, 2.
    board_add_stop_hook(first);
    board_add_stop_hook(nullptr);
    board_run_stop_hooks();
    std::vector<int> expected = {1, 2};
    EXPECT_EQ(expected, g_hookOrder);
}

std::vector<uint64_t> g_bootTimes;

TEST_F(BoardCoreTest, BootHooksGetTheStartTime) {
    g_bootTimes.clear();
    BoardBootHook hook = [](uint64_t startUs) { g_bootTimes.push_back(startUs); };
    board_add_boot_hook(hook);
    board_add_boot_hook(hook);
    board_run_boot_hooks(4995000u);
    std::vector<uint64_t> expected = {4995000u};
    EXPECT_EQ(expected, g_bootTimes);
}

}  // namespace
