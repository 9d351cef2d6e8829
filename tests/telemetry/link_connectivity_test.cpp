// The connectivity task on the telemetry USART with test link drivers and a
// recording far end: the stream it writes, the requests it answers, reconnection
// on loss and on silence, and received lines that are no requests or too long.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectivityTask.h"
#include "telemetry_test_support.h"
#include "usart_board.h"

namespace {

using telemetry_test::count_of;
using telemetry_test::log_text;

// The link drivers and the far end are plain functions without a context of their own, so they
// share these globals with the tests. SetUp resets them before each test.
std::string g_far;           // what reached the far end
int g_initCalls = 0;         // init_connection calls
int g_initFailures = 0;      // calls that still fail
// The check counter starts at 1 on its first call, so -1 never matches and no loss is reported.
int g_lostAfterChecks = -1;  // check_connection_status reports a loss at this call

void far_from_unit(void *, uint8_t byte) {
    g_far.push_back(char(byte));
}

// Nonzero means failure. With g_initFailures at 2, calls 1 and 2 return 1 and call 3 returns 0.
int test_init(DeviceConfig *) {
    g_initCalls++;
    return g_initCalls <= g_initFailures ? 1 : 0;
}

int g_checks = 0;
// The counter passes the chosen number once, so one loss is reported and the link that follows
// stays up.
int test_check(DeviceConfig *) {
    return ++g_checks == g_lostAfterChecks ? 1 : 0;
}

void to_unit(const std::string &text) {
    usart_board_to_unit(USART_BOARD_TELEMETRY, reinterpret_cast<const uint8_t *>(text.data()),
                        text.size());
}

// One channel, "Test" in "U", value 42.
struct OneChannel {
    // The constructor links msg to sample and sample to cfg within the same object. A copy would
    // still point into the original, so tests hand out the address of one instance that outlives
    // the run.
    ChannelConfig cfg = {"Test", "U", 0, 100, 10, 0, 0};
    ChannelSample sample = {};
    LoggerMessage msg = {};
    OneChannel() {
        sample.cfg = &cfg;
        sample.populated = true;
        sample.sampleData = SampleData_Int_Noarg;
        sample.valueInt = 42;
        msg.type = LoggerMessageType_Sample;
        msg.sampleCount = 1;
        msg.channelSamples = &sample;
    }
};

// Connects the recording far end to the telemetry port before each test and detaches it
// afterwards; run() adds the queue and the task.
class ConnectivityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_far.clear();
        g_initCalls = 0;
        g_initFailures = 0;
        g_lostAfterChecks = -1;
        g_checks = 0;
        UsartFarEnd end = {nullptr, far_from_unit, nullptr, nullptr};
        usart_board_connect(USART_BOARD_TELEMETRY, &end);
    }
    void TearDown() override { usart_board_connect(USART_BOARD_TELEMETRY, nullptr); }

    // Starts the task on the test drivers, then runs `body` alongside it.
    int run(ConnParams params, std::function<void(xQueueHandle)> body, double unitS) {
        // The task receives a pointer to params_, so the parameters are kept in the fixture, which
        // outlives the run, and not on a task's stack.
        params_ = params;
        return telemetry_test::run(
            [&](Serial *) {
                // The items are pointers to messages, not messages, so a sender passes the address
                // of a pointer and the message must stay alive until the task has used it.
                xQueueHandle q = xQueueCreate(SAMPLE_RECORD_QUEUE_SIZE_TELEMETRY,
                                              sizeof(LoggerMessage *));
                params_.sampleQueue = q;
                xTaskCreate(connectivityTask, "connTask", CONNECTIVITY_TASK_STACK_WORDS, &params_,
                            4, nullptr);
                body(q);
            },
            unitS);
    }

    static ConnParams params(size_t periodicMeta = 0, uint32_t timeout = 0) {
        ConnParams p = {};
        p.connectionName = "test";
        p.init_connection = test_init;
        p.check_connection_status = test_check;
        p.serial = SERIAL_TELEMETRY;
        p.periodicMeta = periodicMeta;
        p.connection_timeout = timeout;
        return p;
    }

    ConnParams params_ = {};
};

// Waits without limit when the queue is full, so a test can send more records than it holds. The
// local pointer may go out of scope because the queue copies it; the message behind it is not
// copied.
void send(xQueueHandle q, const LoggerMessage *msg) {
    LoggerMessage *m = const_cast<LoggerMessage *>(msg);
    xQueueSend(q, &m, portMAX_DELAY);
}

// Text after the last CR LF is dropped, so a line still being written when the run ended is not
// counted.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos;
         end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// withMeta lists the numbers of the records whose line must carry the channel description.
struct MetaCase {
    size_t periodicMeta;
    std::vector<unsigned> withMeta;
};

// ConnectivityTest is already a GoogleTest fixture, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ConnectivityMetaTest : public ConnectivityTest,
                             public ::testing::WithParamInterface<MetaCase> {};

TEST_P(ConnectivityMetaTest, TheDescriptionGoesWithTheFirstRecordAndEveryHundredthWhenPeriodic) {
    OneChannel one;
    ASSERT_EQ(1, run(
                     params(GetParam().periodicMeta),
                     [&](xQueueHandle q) {
                         // 201 records are numbered 0 to 200, just enough to reach the third
                         // periodic description at 200.
                         for (int i = 0; i < 201; i++) {
                             send(q, &one.msg);
                         }
                         vTaskDelay(200);
                     },
                     60));
    const std::vector<std::string> lines = lines_of(g_far);
    ASSERT_EQ(201u, lines.size());
    std::vector<unsigned> withMeta;
    for (unsigned t = 0; t < lines.size(); t++) {
        // find() returning 0 means the line starts with the prefix, so this checks both the order
        // and the unbroken count of the records.
        const std::string prefix = "{\"s\":{\"t\":" + std::to_string(t) + ",";
        ASSERT_EQ(0u, lines[t].find(prefix)) << lines[t];
        if (lines[t].find("\"meta\":[{\"nm\":\"Test\",\"ut\":\"U\"") != std::string::npos) {
            withMeta.push_back(t);
        }
        // The values must be in every line, so a description comes in addition to the data and
        // does not replace it.
        EXPECT_NE(std::string::npos, lines[t].find("\"d\":[42,1]")) << lines[t];
    }
    EXPECT_EQ(GetParam().withMeta, withMeta);
}

INSTANTIATE_TEST_SUITE_P(Periodic, ConnectivityMetaTest,
                         ::testing::Values(MetaCase{0, {0}}, MetaCase{1, {0, 100, 200}}));

TEST_F(ConnectivityTest, AStartMarkerRestartsTheRecordCounterWithTheDescription) {
    OneChannel one;
    ASSERT_EQ(1, run(
                     params(),
                     [&](xQueueHandle q) {
                         send(q, &one.msg);
                         send(q, &one.msg);
                         // Five messages give five lines: records 0 and 1, the start marker,
                         // record 0 again and the stop marker.
                         send(q, &g_loggerStartMessage);
                         send(q, &one.msg);
                         send(q, &g_loggerStopMessage);
                         vTaskDelay(100);
                     },
                     10));
    const std::vector<std::string> lines = lines_of(g_far);
    ASSERT_EQ(5u, lines.size()) << g_far;
    // Here "d" follows "t" directly, which shows that the second record has no description; after
    // the marker, "meta" takes that place again.
    EXPECT_EQ(0u, lines[1].find("{\"s\":{\"t\":1,\"d\":"));
    EXPECT_EQ("{\"logStart\":1}", lines[2]);
    EXPECT_EQ(0u, lines[3].find("{\"s\":{\"t\":0,\"meta\":"));
    EXPECT_EQ("{\"logEnd\":1}", lines[4]);
}

TEST_F(ConnectivityTest, ARequestSplitOverTwoReadsIsAnsweredOnceItsLineEndArrives) {
    ASSERT_EQ(1, run(
                     params(),
                     [&](xQueueHandle) {
                         // Gives the task time to bring up the link before bytes arrive.
                         vTaskDelay(20);
                         to_unit("{\"getV");
                         vTaskDelay(100);
                         // Half a request has been waiting for 100 ticks, so an answer at this
                         // point would mean the task acted before the line end.
                         EXPECT_EQ("", g_far);
                         to_unit("er\":null}\r\n");
                         vTaskDelay(100);
                     },
                     10));
    EXPECT_EQ(1u, count_of(g_far, "{\"ver\":{\"name\":\"TWP\"")) << g_far;
    EXPECT_NE(std::string::npos, log_text().find("test: rx: {\"getVer\":null}\r\n"));
}

TEST_F(ConnectivityTest, ABlankLineIsNoRequestAndGetsNoReply) {
    ASSERT_EQ(1, run(
                     params(),
                     [&](xQueueHandle) {
                         vTaskDelay(20);
                         to_unit("\r\n");
                         vTaskDelay(100);
                     },
                     10));
    // The blank line does reach the request handling, as the logged failure shows, but nothing may
    // go out to the far end.
    EXPECT_EQ("", g_far);
    EXPECT_NE(std::string::npos, log_text().find("test: rx: \r\n(failed)\r\n")) << log_text();
}

TEST_F(ConnectivityTest, ALineOf1100CharactersIsCutAt1024AndTheRestStartsTheNextMessage) {
    // 1024 a's fill one message and 76 b's make up the 1100, so the log shows exactly where the
    // cut fell.
    const std::string longLine = std::string(1024, 'a') + std::string(76, 'b') + "\r\n";
    ASSERT_EQ(1, run(
                     params(),
                     [&](xQueueHandle) {
                         vTaskDelay(20);
                         // In pieces the receive queue holds until the task's
                         // next look (it looks at least every 100 ms).
                         for (size_t at = 0; at < longLine.size(); at += 200) {
                             to_unit(longLine.substr(at, 200));
                             vTaskDelay(30);
                         }
                         vTaskDelay(100);
                     },
                     20));
    const std::string &log = log_text();
    EXPECT_NE(std::string::npos, log.find("Rx Buffer overflow:" + std::string(1024, 'a') + "\r\n"))
        << log.substr(0, 200);
    EXPECT_NE(std::string::npos, log.find("test: rx: " + std::string(76, 'b') + "\r\n"));
    // Neither part is a valid request: the a's fail when the buffer is full, the b's when the line
    // end arrives.
    EXPECT_EQ(2u, count_of(log, "(failed)\r\n"));
}

TEST_F(ConnectivityTest, ALinkThatNeverComesUpIsRetriedEveryThreeSecondsAndCarriesNothing) {
    g_initFailures = 1000;
    OneChannel one;
    ASSERT_EQ(1, run(
                     params(),
                     [&](xQueueHandle q) {
                         xQueueSend(q, &one.msg, 0);
                         // 600 ticks are the three seconds of the test's name, so a tick is 5 ms.
                         // Attempts fall at about 0, 600, 1200, 1800 and 2400 ticks, and the extra
                         // 10 let the fifth one happen.
                         vTaskDelay(600 * 4 + 10);
                     },
                     20));
    EXPECT_EQ(5, g_initCalls);
    EXPECT_EQ(5u, count_of(log_text(), "conn: not connected. retrying\r\n"));
    EXPECT_EQ("", g_far);
}

TEST_F(ConnectivityTest, ALostLinkIsBroughtUpAgainAndTheCounterStartsAfresh) {
    // The first two checks find the link up and the third reports the loss.
    g_lostAfterChecks = 3;
    OneChannel one;
    ASSERT_EQ(1, run(
                     params(),
                     [&](xQueueHandle q) {
                         send(q, &one.msg);
                         send(q, &one.msg);
                         vTaskDelay(100);
                         send(q, &one.msg);
                         vTaskDelay(100);
                     },
                     10));
    EXPECT_EQ(2, g_initCalls);
    EXPECT_EQ(1u, count_of(log_text(), "conn: disconnected\r\n"));
    const std::vector<std::string> lines = lines_of(g_far);
    ASSERT_GE(lines.size(), 3u);
    // Each connection opens with record 0 and its description, so two such lines mean that the
    // counter restarted once.
    EXPECT_EQ(2u, count_of(g_far, "{\"s\":{\"t\":0,\"meta\":")) << g_far;
}

TEST_F(ConnectivityTest, SilenceLongerThanTheTimeoutReconnectsAndARequestKeepsTheLinkUp) {
    ASSERT_EQ(1, run(
                     params(0, 1000),
                     [&](xQueueHandle) {
                         // At 5 ms a tick the requests come 500 ms apart, below the timeout of
                         // 1000, yet together they span 2500 ms. The link survives only if each
                         // request restarts the silence timer.
                         for (int i = 0; i < 5; i++) {
                             vTaskDelay(100);
                             to_unit("{\"hb\":null}\r\n");
                         }
                         EXPECT_EQ(1, g_initCalls);
                         // 1500 ms of silence exceed the timeout once. The new link then sees only
                         // about 500 ms of it, so exactly one timeout and a second init call are
                         // expected.
                         vTaskDelay(300);
                     },
                     10));
    EXPECT_EQ(2, g_initCalls);
    EXPECT_EQ(1u, count_of(log_text(), "test: timeout\r\n")) << log_text();
}

}  // namespace
