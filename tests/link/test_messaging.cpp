// The intake: shell mode, API mode and the switch between them.
#include <gtest/gtest.h>

#include <string>

#include "fake_serial.h"
#include "log_capture.h"
#include "messaging.h"
#include "printk.h"
#include "welcome_text.h"

namespace {

class Intake : public ::testing::Test {
  protected:
    void SetUp() override {
        initMessaging();
        messaging_reset();
        fake_port().reset();
        set_log_level(INFO);
        drain_log();
    }
    // Appends `input` to what is still unread and handles lines while a whole
    // line (one ended by a carriage return) is waiting.
    std::string feed(const std::string &input) {
        FakePort &p = fake_port();
        p.input = p.input.substr(p.pos) + input;
        p.pos = 0;
        p.output.clear();
        while (p.input.find('\r', p.pos) != std::string::npos) {
            process_msg(fake_serial(), line, sizeof(line));
        }
        return p.take();
    }
    char line[MESSAGING_LINE_BUFFER_SIZE];
};

TEST_F(Intake, EmptyLineShowsWelcomeThenPrompt) {
    EXPECT_EQ(feed("\r"), "\r\n" + expected_welcome() + prompt());
    EXPECT_FALSE(messaging_in_api_mode());
}

TEST_F(Intake, ShellLineIsEchoedAndAnsweredWithPrompt) {
    EXPECT_EQ(feed("setLogLevel 7\r"),
              std::string("setLogLevel 7\r\nresult=\"ok\";\r\n") + prompt());
    EXPECT_EQ(get_log_level(), DEBUG);
    EXPECT_EQ(feed("bogus\r"),
              std::string("bogus\r\nUnknown Command- Press Enter for Help.\r\n") + prompt());
}

TEST_F(Intake, FirstRequestIsEchoedLaterOnesAreNot) {
    EXPECT_EQ(feed("{\"x\":1}\r"), "{\"x\":1}\r\n{\"x\":{\"rc\":0}}\r\n");
    EXPECT_TRUE(messaging_in_api_mode());
    EXPECT_EQ(feed("{\"y\":1}\r"), "{\"y\":{\"rc\":0}}\r\n");
    EXPECT_EQ(feed("version\r"), "");  // not JSON: no reply in API mode
    EXPECT_TRUE(messaging_in_api_mode());
}

TEST_F(Intake, AStartBeginsInTheShellWhateverTheModeBefore) {
    feed("{\"x\":1}\r");
    ASSERT_TRUE(messaging_in_api_mode());
    initMessaging();  // the start-up after a reset
    EXPECT_FALSE(messaging_in_api_mode());
}

TEST_F(Intake, EmptyLineLeavesApiModeAndNextRequestIsEchoedAgain) {
    feed("{\"x\":1}\r");
    EXPECT_EQ(feed("\r"), prompt());
    EXPECT_FALSE(messaging_in_api_mode());
    EXPECT_EQ(feed("{\"x\":1}\r"), "{\"x\":1}\r\n{\"x\":{\"rc\":0}}\r\n");
}

TEST_F(Intake, LineFeedsBeforeRequestsAreBlankSpaceButKeepApiMode) {
    feed("{\"x\":1}\r\n");
    EXPECT_EQ(feed("{\"y\":1}\r\n"), "{\"y\":{\"rc\":0}}\r\n");
    // "\r\n\r": the empty line holds the previous line feed, so it is a request
    // line (which is not a request) and API mode stays.
    EXPECT_EQ(feed("\r"), "");
    EXPECT_TRUE(messaging_in_api_mode());
}

TEST_F(Intake, MalformedRequestLogsAndStaysInApiMode) {
    EXPECT_EQ(feed("{\"hb\":null\r"), "{\"hb\":null\r\n");
    EXPECT_TRUE(messaging_in_api_mode());
    EXPECT_EQ(drain_log(), "API Error: |-3|\r\n|");
}

TEST_F(Intake, OverlongLineIsCutAfter1024Characters) {
    feed("{\"a\":1}\r");  // into API mode
    drain_log();
    std::string first = "{\"a\":\"" + std::string(1018, 'x');  // 1024: unterminated string
    std::string second = std::string(464, ' ') + "{\"noSuch\":1}";
    ASSERT_EQ(first.size(), 1024u);
    ASSERT_EQ(second.size(), 476u);
    EXPECT_EQ(feed(first + second + "\r"), "{\"noSuch\":{\"rc\":0}}\r\n");
    EXPECT_EQ(drain_log(), "API Error: |-3|\r\n|");
}

// A line of exactly 1024 characters fills the buffer before its carriage return
// is read; that carriage return ends the line, it is not an empty line of its
// own (which would leave API mode, or show the welcome text in the shell).
TEST_F(Intake, LineOfExactly1024CharactersIsOneLine) {
    const std::string request = std::string(1012, ' ') + "{\"noSuch\":1}";
    ASSERT_EQ(request.size(), 1024u);
    feed("{\"a\":1}\r");  // into API mode
    EXPECT_EQ(feed(request + "\r"), "{\"noSuch\":{\"rc\":0}}\r\n");
    EXPECT_TRUE(messaging_in_api_mode());
    EXPECT_EQ(feed("\r"), prompt());  // a real empty line still leaves
    EXPECT_FALSE(messaging_in_api_mode());

    const std::string command(1024, 'q');
    EXPECT_EQ(feed(command + "\r"),
              command + "\r\nUnknown Command- Press Enter for Help.\r\n" + prompt() + "\r\n");
    EXPECT_EQ(feed("\r"), "\r\n" + expected_welcome() + prompt());
}

TEST_F(Intake, OverlongFirstLineIsEchoedInTwoPieces) {
    std::string first = "{\"a\":\"" + std::string(1018, 'x');
    std::string out = feed(first + "\"}\r");
    // The first 1024 characters end the echoed line; the remaining `"}` is the
    // next line, read in API mode (no echo, not a request).
    EXPECT_EQ(out, first + "\r\n");
    EXPECT_TRUE(messaging_in_api_mode());
}

}  // namespace
