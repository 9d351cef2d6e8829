// The whole unit on its USB port, as a host talks to it: shell lines, the
// switch into the JSON API and back, and what reaches the diagnostic log.
#include <gtest/gtest.h>

#include <string>

#include "unit_support.h"
#include "welcome_text.h"

namespace {

using twp_unit::UnitProcess;

// True when `text` is exactly `prefix` + {"hb":N} + CR LF with N decimal digits.
bool is_heartbeat_reply(const std::string &text, const std::string &prefix = "") {
    const std::string head = prefix + "{\"hb\":";
    if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + 4) {
        return false;
    }
    size_t i = head.size();
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        i++;
        digits++;
    }
    return digits > 0 && text.substr(i) == "}\r\n";
}

class UnitLink : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(unit.start({"--usb", "stdio", "--clock", "fast", "--log-stderr"}));
    }
    void TearDown() override {
        unit.close_stdin();
        unit.wait(5);
    }
    // Sends `bytes` and waits for `expected` in what the unit writes after them.
    bool exchange(const std::string &bytes, const std::string &expected, double seconds = 20) {
        from = unit.out().size();
        if (!unit.write(bytes)) {
            return false;
        }
        return unit.wait_for(expected, seconds, from);
    }
    std::string since() const { return unit.out().substr(from); }
    UnitProcess unit;
    size_t from = 0;
};

TEST_F(UnitLink, EmptyLineShowsWelcomeAndPrompt) {
    ASSERT_TRUE(exchange("\r", std::string("reloadScript") + "  : ")) << unit.out();
    ASSERT_TRUE(unit.wait_for(prompt(), 10, from));
    EXPECT_EQ(since(), "\r\n" + expected_welcome() + prompt());
}

TEST_F(UnitLink, ShellCommands) {
    ASSERT_TRUE(exchange("version\r", std::string("serial=\"")));
    ASSERT_TRUE(unit.wait_for(prompt(), 10, from));
    EXPECT_NE(since().find("- - - Version Info - - -\r\nmajor=\"2\";minor=\"8\";bugfix=\"2\";"),
              std::string::npos)
        << since();

    ASSERT_TRUE(exchange("setLogLevel 7\r", std::string("result=\"ok\";\r\n") + prompt()));
    ASSERT_TRUE(exchange("setLogLevel 9\r", "result=\"error\";code=-1;\r\n"));

    ASSERT_TRUE(exchange("showTasks\r", "OnUSBComm")) << since();
    ASSERT_TRUE(unit.wait_for(prompt(), 10, from));
    EXPECT_NE(since().find("- - - Task Info - - -\r\nStatus\tPri\tStack\tTask#\tName\r\n"),
              std::string::npos)
        << since();
    EXPECT_NE(since().find("logger"), std::string::npos);

    ASSERT_TRUE(exchange("nonsense\r", "Unknown Command- Press Enter for Help.\r\n"));
}

TEST_F(UnitLink, ViewLogShowsTheLogUntilQ) {
    ASSERT_TRUE(exchange("{\"hb\":null\r", "{\"hb\":null\r\n"));  // logs an API error
    ASSERT_TRUE(exchange("\r", prompt()));
    ASSERT_TRUE(exchange("viewLog\r", "Starting logging mode.  Hit \"q\" to exit\r\n"));
    ASSERT_TRUE(unit.wait_for("API Error: ", 10, from)) << since();
    // A pipe in fast mode hands the unit whole lines, so the q goes with a line
    // end (which the command's flush may or may not catch).
    ASSERT_TRUE(exchange("q\r", std::string("\r\n\r\n\r\n") + prompt())) << since();
}

TEST_F(UnitLink, HeartbeatAndApiMode) {
    // The first request is echoed, later ones are not.
    ASSERT_TRUE(exchange("{\"hb\":null}\r", "}\r\n{\"hb\":")) << since();
    ASSERT_TRUE(unit.wait_for("}\r\n", 10, from + 14));
    EXPECT_TRUE(is_heartbeat_reply(since(), "{\"hb\":null}\r\n")) << since();

    ASSERT_TRUE(exchange("{\"hb\":null}\r", "}\r\n"));
    EXPECT_TRUE(is_heartbeat_reply(since())) << since();

    ASSERT_TRUE(exchange("{\"noSuchMessage\":1}\r", "{\"noSuchMessage\":{\"rc\":0}}\r\n"));

    // A malformed request gets no reply, only a log line; API mode stays.
    from = unit.out().size();
    ASSERT_TRUE(unit.write("{\"hb\":null\r{\"hb\":null}\r"));
    ASSERT_TRUE(unit.wait_for("}\r\n", 20, from));
    EXPECT_TRUE(is_heartbeat_reply(since())) << since();
    EXPECT_NE(unit.err().find("API Error: "), std::string::npos) << unit.err();

    // An empty line returns to the shell.
    ASSERT_TRUE(exchange("\r", prompt()));
    EXPECT_EQ(since(), prompt());
    ASSERT_TRUE(exchange("version\r", "version\r\n"));
}

}  // namespace
