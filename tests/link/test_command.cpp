// The shell: table, welcome text, word splitting and the shell's own commands.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "command.h"
#include "fake_serial.h"
#include "log_capture.h"
#include "messaging.h"
#include "printk.h"
#include "welcome_text.h"

namespace {

// Runs lines through process_command directly, without the intake, so there is no echo and no
// prompt in the output. Port 1 is reset along with port 0 because drain_log borrows it to read the
// log.
class Shell : public ::testing::Test {
  protected:
    void SetUp() override {
        init_command(commands);
        fake_port(0).reset();
        fake_port(1).reset();
        set_log_level(INFO);
        drain_log();
    }
    // setLogLevel changes a global level, which would otherwise leak into other suites.
    void TearDown() override { set_log_level(INFO); }
    // Runs one line; returns what process_command returned.
    int run(const std::string &line) {
        // The copy below has no length check: a line must stay within 1024 characters to fit and
        // keep its terminator.
        buffer.assign(1025, '\0');
        memcpy(buffer.data(), line.data(), line.size());
        // The result is 1 when the first word named a command, even if that command answered with
        // an error, and 0 when it named none.
        return process_command(fake_serial(), buffer.data(), buffer.size());
    }
    std::string out() { return fake_port().take(); }
    std::vector<char> buffer;
};

TEST_F(Shell, WelcomeListsAllTwelveCommandsPadded) {
    show_welcome(fake_serial());
    EXPECT_EQ(out(), expected_welcome());
    show_command_prompt(fake_serial());
    EXPECT_EQ(out(), prompt());
}

// The result helpers write no line ending; the "\r\n" seen after them in the command tests is
// added elsewhere.
TEST_F(Shell, HeaderHelpers) {
    send_header(fake_serial(), 3);
    EXPECT_EQ(out(), "===\r\n");
    putHeader(fake_serial(), "Task Info");
    EXPECT_EQ(out(), "\r\n- - - Task Info - - -\r\n");
    putDataRowHeader(fake_serial(), "Free Memory");
    EXPECT_EQ(out(), "Free Memory : ");
    put_commandOK(fake_serial());
    EXPECT_EQ(out(), "result=\"ok\";");
    put_commandError(fake_serial(), -4);
    EXPECT_EQ(out(), "result=\"error\";code=-4;");
}

TEST_F(Shell, VersionAnswersWithLeadingSpacesAndExtraWords) {
    const std::string expected =
        "\r\n- - - Version Info - - -\r\nmajor=\"2\";minor=\"8\";bugfix=\"2\";serial=\"\";\r\n\r\n";
    for (const char *line : {"version", "  version", "version extra words", "version  "}) {
        EXPECT_EQ(run(line), 1) << line;
        EXPECT_EQ(out(), expected) << line;
    }
}

// Only spaces separate words, so a tab or line feed becomes part of the word and the name no
// longer matches. Names must match whole and with case. Nothing is printed here: the "Unknown
// Command" text belongs to the intake.
TEST_F(Shell, LinesNamingNoCommand) {
    for (const char *line : {"", "   ", "version\t", "\nversion", "Version", "versions", "ver"}) {
        EXPECT_EQ(run(line), 0) << line;
        EXPECT_EQ(out(), "") << line;
    }
}

TEST_F(Shell, SetLogLevel) {
    struct {
        const char *line;
        const char *reply;
        int level;
    } cases[] = {
        {"setLogLevel 7", "result=\"ok\";\r\n", DEBUG},
        {"setLogLevel 0", "result=\"ok\";\r\n", EMERG},
        {"setLogLevel   8", "result=\"ok\";\r\n", TRACE},
        {"setLogLevel 9", "result=\"error\";code=-1;\r\n", INFO},
        {"setLogLevel x", "result=\"error\";code=-1;\r\n", INFO},
        {"setLogLevel", "result=\"error\";code=-1;\r\n", INFO},
        {"setLogLevel -1", "result=\"error\";code=-1;\r\n", INFO},
        // A word that does not read as a level up to 8 is refused rather than
        // reported as done.
        {"setLogLevel 85", "result=\"error\";code=-1;\r\n", INFO},
        {"setLogLevel 7x", "result=\"error\";code=-1;\r\n", INFO},
    };
    for (auto &c : cases) {
        // Starting each round from INFO lets a refused word be seen as a level that did not move.
        // For "85" that also shows the whole word is read, since its first digit alone would have
        // set TRACE.
        set_log_level(INFO);
        EXPECT_EQ(run(c.line), 1) << c.line;
        EXPECT_EQ(out(), c.reply) << c.line;
        EXPECT_EQ(get_log_level(), c.level) << c.line;
    }
}

// These rows share the Command_NotAvailable handler, so the reply is the same whatever arguments
// follow.
TEST_F(Shell, PendingCommandsAnswerError) {
    for (const char *line :
         {"resetConfig", "testSD 1 0 1", "logGpsData 1 2", "showStats", "lua", "reloadScript"}) {
        EXPECT_EQ(run(line), 1) << line;
        EXPECT_EQ(out(), "result=\"error\";code=-1;\r\n") << line;
    }
}

TEST_F(Shell, ViewLogDrainsTheLogUntilQ) {
    printk(INFO, "first line\r\n");
    // The 'x' and 'y' are ignored, 'q' ends the mode, and " after" must be flushed or it would be
    // read as the start of the next command line.
    fake_port().reset("xyq after");
    EXPECT_EQ(run("viewLog"), 1);
    // The log keeps a NUL after each message and viewLog passes it on. It is appended as a single
    // character because a NUL inside a literal would cut the expected text short.
    EXPECT_EQ(out(), std::string("Starting logging mode.  Hit \"q\" to exit\r\nfirst line\r\n") +
                         '\0' + "\r\n\r\n\r\n");
    EXPECT_TRUE(fake_port().exhausted());  // the rest of the input was flushed
    EXPECT_EQ(fake_port().flushes, 1u);
}

// A missing argument is refused with -2 before the banner. The port is checked only after the
// banner, so a bad one gives the banner and then -1.
TEST_F(Shell, StartTerminalArgumentErrors) {
    EXPECT_EQ(run("startTerminal 1"), 1);
    EXPECT_EQ(out(), "result=\"error\";code=-2;\r\n");
    for (const char *line : {"startTerminal 9 9600", "startTerminal 3 9600", "startTerminal x 1"}) {
        EXPECT_EQ(run(line), 1);
        EXPECT_EQ(out(), "Entering Terminal. Press ESC to exit\r\nresult=\"error\";code=-1;\r\n")
            << line;
    }
}

// The context is looked at before and after a command, not during it: both pointers must be null
// again once process_command returns, as the caller may then reuse its buffer.
TEST_F(Shell, CommandContextHoldsThePortOnlyWhileACommandRuns) {
    EXPECT_EQ(get_command_context()->serial, nullptr);
    run("version");
    EXPECT_EQ(get_command_context()->serial, nullptr);
    EXPECT_EQ(get_command_context()->lineBuffer, nullptr);
    EXPECT_EQ(in_interactive_mode(), 0);
}

// The line holds 101 words. The command is the first of them, so the surplus must neither hide it
// nor stop it.
TEST_F(Shell, AtMostThirtyWords) {
    std::string line = "version";
    for (int i = 0; i < 100; i++) {
        line += " w";
    }
    EXPECT_EQ(run(line), 1);
}

}  // namespace
