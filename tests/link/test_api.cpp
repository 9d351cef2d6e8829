// The dispatcher: what a request line produces on the port and in the log.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "api.h"
#include "fake_serial.h"
#include "kernel_stub.h"
#include "log_capture.h"
#include "messaging.h"

namespace {

// handler_ok stores what it was given here so a test can look at it after dispatch returns. SetUp
// does not clear these two, so they hold the value from the latest "ok" request.
int g_lastValueType = -1;
std::string g_lastValueText;

int handler_ok(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    g_lastValueType = json->type;
    // Copied into a std::string because the next dispatch refills the line buffer that the token
    // was parsed from.
    g_lastValueText = jsmn_trimData(json)->data;
    return API_RESULT_OK;
}
int handler_replies(Serial *serial, const jsmntok_t *json) {
    (void)json;
    // No line ending is written here, yet the expected output is `{"mine":1}\r\n`: the dispatcher
    // ends the line, also for handlers that reply themselves.
    serial->put_s("{\"mine\":1}");
    return API_RESULT_REPLIED;
}
int handler_bad_parameter(Serial *, const jsmntok_t *) {
    return API_RESULT_BAD_PARAMETER;
}
int handler_failed(Serial *, const jsmntok_t *) {
    return API_RESULT_FAILED;
}
int handler_reads_field(Serial *serial, const jsmntok_t *json) {
    // A start value that no request here sends, so a lookup that claimed success without storing
    // would show up as -5 in the reply.
    int32_t level = -5;
    if (!setIntValueIfExists(json, "level", &level)) {
        return API_RESULT_BAD_PARAMETER;
    }
    json_objStart(serial);
    json_int(serial, "level", level, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

// The row of NULLs ends the table. Names are matched with case, so "OK" does not reach handler_ok.
const api_t testApis[] = {
    {"ok", handler_ok},        {"replies", handler_replies},   {"bad", handler_bad_parameter},
    {"fails", handler_failed}, {"field", handler_reads_field}, {NULL, NULL},
};

// Runs one request line through process_api_table with the small table above, so the dispatcher is
// tested apart from the real messages. Tests compare three things: the returned code, the text on
// the port and the text in the log.
class Dispatcher : public ::testing::Test {
  protected:
    void SetUp() override {
        initApi();
        fake_port().reset();
        set_log_level(INFO);
        // Throws away whatever earlier tests logged; without it the exact log comparisons would
        // depend on test order.
        drain_log();
    }
    // The zero fill supplies the terminator, but only while the line is shorter than capacity. The
    // default of 1025 leaves room for 1024 characters.
    int dispatch(const std::string &line, size_t capacity = 1025) {
        buffer.assign(capacity, '\0');
        memcpy(buffer.data(), line.data(), std::min(line.size(), capacity));
        return process_api_table(testApis, fake_serial(), buffer.data(), capacity);
    }
    std::vector<char> buffer;
};

// The handler's result is returned unchanged and also sent as "rc" under the request's name.
// Result 2 is the exception: the handler has already replied, so no result object follows. An
// unknown name gives 0. In the last case the quoted "3" is not taken as an integer, so
// handler_reads_field returns -1.
TEST_F(Dispatcher, ResultObjectsFollowHandlerResults) {
    struct {
        const char *line;
        int result;
        const char *reply;
    } cases[] = {
        {R"({"ok":null})", 1, "{\"ok\":{\"rc\":1}}\r\n"},
        {R"({"replies":1})", 2, "{\"mine\":1}\r\n"},
        {R"({"bad":3})", -1, "{\"bad\":{\"rc\":-1}}\r\n"},
        {R"({"fails":{}})", -99, "{\"fails\":{\"rc\":-99}}\r\n"},
        {R"({"noSuchMessage":1})", 0, "{\"noSuchMessage\":{\"rc\":0}}\r\n"},
        {R"({"OK":null})", 0, "{\"OK\":{\"rc\":0}}\r\n"},
        {"\n{ \"ok\" : null }", 1, "{\"ok\":{\"rc\":1}}\r\n"},
        {R"({"field":{"level":3}})", 2, "{\"level\":3}\r\n"},
        {R"({"field":{"level":"3"}})", -1, "{\"field\":{\"rc\":-1}}\r\n"},
    };
    for (auto &c : cases) {
        fake_port().output.clear();
        EXPECT_EQ(dispatch(c.line), c.result) << c.line;
        EXPECT_EQ(fake_port().output, c.reply) << c.line;
    }
    EXPECT_EQ(drain_log(), "");
}

// Arrays and objects arrive as one token whose text is the whole source, brackets included.
TEST_F(Dispatcher, HandlerGetsTheMembersValueWhateverItsKind) {
    struct {
        const char *line;
        int type;
        const char *text;
    } cases[] = {
        {R"({"ok":null})", JSMN_PRIMITIVE, "null"},
        {R"({"ok":"text"})", JSMN_STRING, "text"},
        {R"({"ok":[1,2]})", JSMN_ARRAY, "[1,2]"},
        {R"({"ok":{"a":1}})", JSMN_OBJECT, "{\"a\":1}"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(dispatch(c.line), 1);
        EXPECT_EQ(g_lastValueType, c.type) << c.line;
        EXPECT_EQ(g_lastValueText, c.text) << c.line;
    }
}

// A request is one object with exactly one member whose name is a quoted string. Two members, an
// array at the top, a name without a value and the bare name in {1:2} all break that rule.
TEST_F(Dispatcher, LinesThatAreNotRequestsGetNoReply) {
    const char *lines[] = {
        R"({"ok":null,"x":1})",
        R"(["ok"])",
        "{}",
        "",
        "   ",
        R"({"ok"})",
        "{1:2}",
        "null",
        R"({{}:1})",
    };
    for (const char *line : lines) {
        EXPECT_EQ(dispatch(line), API_RESULT_BAD_MESSAGE) << line;
        // The output is not cleared between rounds, so one stray reply also fails every later
        // line.
        EXPECT_EQ(fake_port().output, "") << line;
    }
    EXPECT_EQ(drain_log(), "");  // not a tokenizer error: nothing logged
}

// drain_log shows each NUL as '|', so the expected text is three terminated pieces: "API Error: ",
// the tokenizer's code and the line ending.
TEST_F(Dispatcher, TokenizerErrorIsLoggedAndNotAnswered) {
    struct {
        const char *line;
        const char *log;
    } cases[] = {
        {R"({"ok":null)", "API Error: |-3|\r\n|"},
        {R"({"ok":[1})", "API Error: |-2|\r\n|"},
        {"{\"ok\":\"\\q\"}", "API Error: |-2|\r\n|"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(dispatch(c.line), API_RESULT_BAD_MESSAGE) << c.line;
        EXPECT_EQ(fake_port().output, "");
        EXPECT_EQ(drain_log(), c.log) << c.line;
    }
    // 251 elements plus the object, its name and the array make 254 tokens, more than the 200 that
    // fit. The text is only 510 characters, so it is the token count that fails and not the line
    // length.
    std::string many = "{\"ok\":[";
    for (int i = 0; i < 250; i++) {
        many += "1,";
    }
    many += "1]}";
    EXPECT_EQ(dispatch(many), API_RESULT_BAD_MESSAGE);
    EXPECT_EQ(drain_log(), "API Error: |-1|\r\n|");
}

TEST_F(Dispatcher, TokenizerErrorIsLoggedAtWarningLevel) {
    set_log_level(ERR);
    EXPECT_EQ(dispatch(R"({"ok":null)"), API_RESULT_BAD_MESSAGE);
    EXPECT_EQ(drain_log(), "");
    set_log_level(WARNING);
    EXPECT_EQ(dispatch(R"({"ok":null)"), API_RESULT_BAD_MESSAGE);
    EXPECT_NE(drain_log().find("API Error: "), std::string::npos);
    set_log_level(INFO);
}

// The eight characters fill the buffer and leave no terminator. The same text with one would be a
// valid request.
TEST_F(Dispatcher, UnterminatedBufferIsNotARequest) {
    std::vector<char> full(8, 'x');
    memcpy(full.data(), "{\"ok\":1}", 8);
    EXPECT_EQ(process_api_table(testApis, fake_serial(), full.data(), full.size()),
              API_RESULT_BAD_MESSAGE);
    EXPECT_EQ(fake_port().output, "");
}

// One tick counts as 5 ms: 2000 ticks give 10000. The last case, 429496729 * 5 = 2147483645, is
// the highest tick count whose result still fits a signed 32-bit integer.
TEST_F(Dispatcher, HeartbeatGivesMillisecondsSinceStartUp) {
    struct {
        uint32_t ticks;
        const char *reply;
    } cases[] = {
        {0, "{\"hb\":0}\r\n"},
        {2000, "{\"hb\":10000}\r\n"},  // ten seconds
        {429496729, "{\"hb\":2147483645}\r\n"},
    };
    for (auto &c : cases) {
        link_stubs().ticks = c.ticks;
        fake_port().output.clear();
        std::vector<char> line(1025, '\0');
        strcpy(line.data(), R"({"hb":null})");
        EXPECT_EQ(process_api(fake_serial(), line.data(), line.size()), API_RESULT_REPLIED);
        EXPECT_EQ(fake_port().output, c.reply);
    }
    // The stub's state outlives the test, so the clock is put back for the tests that follow.
    link_stubs().ticks = 0;
}

TEST_F(Dispatcher, HeartbeatIsInTheMessageTable) {
    std::vector<char> line(1025, '\0');
    strcpy(line.data(), R"({"hb":null})");
    EXPECT_EQ(process_api(fake_serial(), line.data(), line.size()), API_RESULT_REPLIED);
    const std::string out = fake_port().output;
    // Six characters of opening and three of ending are checked below. The size is asserted first
    // because size() - 3 would wrap round on a shorter reply.
    ASSERT_GE(out.size(), 9u);
    EXPECT_EQ(out.substr(0, 6), "{\"hb\":");
    EXPECT_EQ(out.substr(out.size() - 3), "}\r\n");
    strcpy(line.data(), R"({"HB":null})");
    fake_port().output.clear();
    EXPECT_EQ(process_api(fake_serial(), line.data(), line.size()), API_RESULT_UNKNOWN);
    EXPECT_EQ(fake_port().output, "{\"HB\":{\"rc\":0}}\r\n");
}

}  // namespace
