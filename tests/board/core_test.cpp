// The board core: hidden options carried across a reset, reset causes,
// descriptors kept across exec, stop hooks, the models' options.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board_core.h"
#include "board_options.h"

namespace {

// Hidden options are reached through free functions and outlive a test, so they are cleared on
// both sides of each one. Without that, the exact lists expected from board_exec_args() could hold
// entries left by another test. Hooks, options and checks that a test registers are not undone
// here.
class BoardCoreTest : public ::testing::Test {
  protected:
    void SetUp() override { board_clear_hidden_options(); }
    void TearDown() override { board_clear_hidden_options(); }
};

TEST_F(BoardCoreTest, ExecArgsMustBeNameEqualsValue) {
    // The accepted form is two dashes, a name of at least one character and an equals sign. The
    // value may be empty, so "--empty=" passes while "--=5" fails for its missing name and "-x=1"
    // for its single dash.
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
    // Refused arguments leave no trace: of the eight tried, just the two accepted ones are listed,
    // in the order added.
    std::vector<std::string> expected = {"--usb-fd=5", "--empty="};
    EXPECT_EQ(expected, board_exec_args());
    EXPECT_STREQ("5", board_hidden_option("usb-fd"));
    EXPECT_STREQ("", board_hidden_option("empty"));
    // Lookup takes the whole name, so "usb" does not match the stored "usb-fd". Null means absent,
    // as distinct from the empty string of an option present without a value.
    EXPECT_EQ(nullptr, board_hidden_option("usb"));
}

TEST_F(BoardCoreTest, ReceivedOptionsAreCarriedUnlessReplaced) {
    board_set_hidden_option("usb-fd", "3");
    board_set_hidden_option("telemetry-fd", "4");
    ASSERT_TRUE(board_add_exec_arg("--usb-fd=7"));
    // The added argument takes the place of the received usb-fd=3 instead of standing beside it,
    // so the next image never sees two values for one name.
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
    // Starts at a value other than power-on, so the last check would notice a failed parse that
    // wrote a default into its output.
    BoardResetCause parsed = BOARD_RESET_SOFTWARE;
    EXPECT_FALSE(board_parse_reset_cause("brownout", &parsed));
    EXPECT_FALSE(board_parse_reset_cause(nullptr, &parsed));
    EXPECT_EQ(BOARD_RESET_SOFTWARE, parsed);
}

TEST_F(BoardCoreTest, KeepsDescriptorOpenAcrossExec) {
    int fds[2];
    // Both ends start with close-on-exec set. The cleared flag on the read end must then come from
    // the call, and the flag still set on the write end shows that no other descriptor was
    // touched.
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    EXPECT_EQ(0, board_keep_fd_across_exec(fds[0]));
    EXPECT_EQ(0, fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_NE(0, fcntl(fds[1], F_GETFD) & FD_CLOEXEC);
    close(fds[0]);
    close(fds[1]);
    // The number is closed by now, so the call has no descriptor to change and reports -1.
    EXPECT_EQ(-1, board_keep_fd_across_exec(fds[0]));
}

TEST_F(BoardCoreTest, DataPathJoinsTheDirectory) {
    board_set_data_dir("/tmp/unit");
    EXPECT_EQ("/tmp/unit/flash.bin", board_data_path("flash.bin"));
    board_set_data_dir("/tmp/unit/");
    EXPECT_EQ("/tmp/unit/sdcard", board_data_path("sdcard"));
    // The directory is process-wide and the fixture does not restore it, so later tests get a
    // relative path back instead of /tmp/unit/.
    board_set_data_dir("./twp-data");
}

std::vector<int> g_hookOrder;

TEST_F(BoardCoreTest, StopHooksRunOnceEachInOrder) {
    g_hookOrder.clear();
    BoardStopHook first = [] { g_hookOrder.push_back(1); };
    BoardStopHook second = [] { g_hookOrder.push_back(2); };
    board_add_stop_hook(first);
    board_add_stop_hook(second);
    // Adding a hook again neither runs it twice nor moves it behind the second one: the order
    // stays 1, 2. The null hook below is skipped when the hooks run.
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

// The models' options: a name is taken once; a value goes to the form whose
// first word it has when that form has an apply of its own, else to the
// option's; a form added by another model joins the option's argument.
std::vector<std::string> g_applied;

TEST_F(BoardCoreTest, OptionValuesGoToTheirFormOrToTheOption) {
    g_applied.clear();
    BoardOptionApply own = [](const char *value, std::string *) {
        g_applied.push_back(std::string("own ") + value);
        return true;
    };
    BoardOptionApply modem = [](const char *value, std::string *error) {
        g_applied.push_back(std::string("modem ") + value);
        if (strcmp(value, "modem:bad") == 0) {
            *error = "bad modem";
            return false;
        }
        return true;
    };
    // Neither form brings an apply of its own, so values for both go to the option's.
    ASSERT_TRUE(board_add_option({"--test-port",
                                  "none|pty[:LINK]",
                                  "a port",
                                  own,
                                  {{"none", "nothing"}, {"pty[:LINK]", "a pseudo-terminal"}}}));
    EXPECT_FALSE(board_add_option({"--test-port", "", "again", own, {}}));
    EXPECT_FALSE(board_add_option({"", "", "no name", own, {}}));
    EXPECT_TRUE(board_add_option_value("--test-port", {"modem[:OPTIONS]", "a modem", modem}));
    EXPECT_FALSE(board_add_option_value("--test-port", {"modem[:OPTIONS]", "twice", modem}));
    EXPECT_FALSE(board_add_option_value("--test-none", {"x", "no such option", modem}));

    const BoardOption *option = board_find_option("--test-port");
    ASSERT_NE(nullptr, option);
    // The added form is joined with a bar, and once only, since the second attempt to add it was
    // refused.
    EXPECT_EQ("none|pty[:LINK]|modem[:OPTIONS]", option->arg);
    ASSERT_EQ(3u, option->values.size());
    // A form's first word must match in full: "modem:rate=2" belongs to "modem[:OPTIONS]", but
    // "modemx" does not and falls to the option's own apply, which accepts it.
    const struct {
        const char *value;
        bool ok;
    } cases[] = {
        {"none", true},         {"pty:link", true},   {"modem", true},
        {"modem:rate=2", true}, {"modem:bad", false}, {"modemx", true},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(c.ok, board_apply_option(*option, c.value, &error)) << c.value;
        EXPECT_EQ(c.ok ? "" : "bad modem", error) << c.value;
    }
    // An apply gets the value whole, with its "modem:" prefix. The refused "modem:bad" is listed
    // too, because the lambda records the value before it returns false.
    const std::vector<std::string> expected = {"own none",        "own pty:link",
                                               "modem modem",     "modem modem:rate=2",
                                               "modem modem:bad", "own modemx"};
    EXPECT_EQ(expected, g_applied);
}

// A flag several models act on: each apply added runs after the option's own,
// in the order added, and the first refusal stops the rest.
TEST_F(BoardCoreTest, AppliesAddedToAnOptionRunAfterItsOwn) {
    g_applied.clear();
    BoardOption show;
    show.name = "--test-show";
    show.help = "a report";
    show.apply = [](const char *, std::string *) {
        g_applied.push_back("ports");
        return true;
    };
    ASSERT_TRUE(board_add_option(show));
    EXPECT_TRUE(board_add_option_apply("--test-show", [](const char *, std::string *) {
        g_applied.push_back("outputs");
        return true;
    }));
    EXPECT_TRUE(board_add_option_apply("--test-show", [](const char *, std::string *error) {
        *error = "refused";
        return false;
    }));
    // Adding this apply succeeds, yet it must not run, because the one before it refuses.
    EXPECT_TRUE(board_add_option_apply("--test-show", [](const char *, std::string *) {
        g_applied.push_back("never");
        return true;
    }));
    EXPECT_FALSE(
        board_add_option_apply("--test-missing", [](const char *, std::string *) { return true; }));
    EXPECT_FALSE(board_add_option_apply("--test-show", nullptr));

    std::string error;
    EXPECT_FALSE(board_apply_option(*board_find_option("--test-show"), nullptr, &error));
    EXPECT_EQ("refused", error);
    const std::vector<std::string> expected = {"ports", "outputs"};
    EXPECT_EQ(expected, g_applied);
}

TEST_F(BoardCoreTest, OptionChecksRefuseInTheOrderAdded) {
    // Static, so that lambdas without captures can count in it; the assignment below resets it
    // each time the test body runs.
    static int calls;
    calls = 0;
    BoardOptionsCheck pass = [](std::string *) { return ++calls > 0; };
    BoardOptionsCheck refuse = [](std::string *error) {
        ++calls;
        *error = "contradiction";
        return false;
    };
    board_add_options_check(pass);
    board_add_options_check(pass);
    board_add_options_check(refuse);
    std::string error;
    EXPECT_FALSE(board_check_options(&error));
    EXPECT_EQ("contradiction", error);
    // One call from pass, which was added twice but kept once, and one from refuse; a duplicate
    // kept would make it 3.
    EXPECT_EQ(2, calls);
}

}  // namespace
