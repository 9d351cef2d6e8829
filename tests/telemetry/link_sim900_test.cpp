// The cellular link driver against the SIM900 modem model, with a real TCP peer
// on loopback: the whole dialogue of a connection, what the modem reports, and
// each way a connection fails.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cellModem.h"
#include "connectivityTask.h"
#include "sim900.h"
#include "sim900_board.h"
#include "tcp_peer.h"
#include "telemetry_test_support.h"

namespace {

using telemetry_test::count_of;
using telemetry_test::log_text;

// Every test ends by detaching the modem model, so a modem attached by connect() is not left in
// place for the next test.
class Sim900Test : public ::testing::Test {
  protected:
    void TearDown() override { sim900_board_detach(); }

    // Attaches the modem, sets the unit's settings and runs
    // sim900_init_connection once, then `after` (may be empty).
    int connect(Sim900Options options, int port,
                std::function<void(DeviceConfig *)> after = nullptr) {
        // The driver is configured with the name telemetry.test, yet the model has to reach the
        // peer on loopback, so the real address goes in here. `options` is a copy, so a table row
        // passed by a test stays unchanged.
        options.serverHost = "127.0.0.1";
        options.serverPort = port;
        sim900_board_attach(options);
        // The status, number and IMEI that tests read after a run live outside the fixture. Both
        // resets come before the run so that a value seen afterwards was set by this connection.
        sim900_reset_state();
        cellmodem_reset_state();
        // The tests expect 0 for success and 1 for failure, so -1 fails either expectation when
        // the body never got as far as connecting.
        int result = -1;
        EXPECT_EQ(1, telemetry_test::run(
                         [&](Serial *serial) {
                             // telemetry_test::run zeroes these settings before it starts the
                             // body, so they have to be filled in here; values set before the run
                             // would be lost.
                             ConnectivityConfig *c =
                                 &getWorkingLoggerConfig()->ConnectivityConfigs;
                             strcpy(c->cellularConfig.apnHost, "internet");
                             strcpy(c->cellularConfig.apnUser, "web");
                             strcpy(c->cellularConfig.apnPass, "s3cr3tPW");
                             // The quotes in the id make the authentication line depend on JSON
                             // escaping.
                             strcpy(c->telemetryConfig.telemetryDeviceId, "dev-\"42\"");
                             strcpy(c->telemetryConfig.telemetryServerHost, "telemetry.test");
                             char buffer[1025];
                             // Buffer and config live on this task's stack, so `after` may use the
                             // pointer only until it returns.
                             DeviceConfig config = {serial, buffer, sizeof buffer};
                             result = sim900_init_connection(&config);
                             // This runs whether or not the connection succeeded, in the same
                             // task, so `after` may delay in unit time and call the driver
                             // directly.
                             if (after) {
                                 after(&config);
                             }
                         },
                         1000000));
        return result;
    }
};

TEST_F(Sim900Test, AConnectionRunsTheWholeDialogueAndAuthenticates) {
    TcpPeer peer(TcpPeer::Auth::Accept);
    int activeMs = -1;
    ASSERT_EQ(0, connect({}, peer.port(), [&](DeviceConfig *) {
                  // The bounds below expect these 200 ticks to count as 1000 to 1100 ms of active
                  // time: 5 ms a tick, with 100 ms to spare.
                  vTaskDelay(200);
                  activeMs = sim900_active_time();
              }))
        << "peer got [" << peer.received() << "] up " << sim900_board_bytes_up() << " down "
        << sim900_board_bytes_down() << log_text();
    EXPECT_EQ(TELEMETRY_STATUS_CONNECTED, sim900_get_connection_status());
    EXPECT_EQ(CELLMODEM_STATUS_PROVISIONED, cellmodem_get_status());
    EXPECT_EQ(17, cell_get_signal_strength());
    EXPECT_STREQ("+15555550100", cell_get_subscriber_number());
    EXPECT_STREQ("356938035643809", cell_get_IMEI());
    EXPECT_GE(activeMs, 1000);
    EXPECT_LE(activeMs, 1100);

    // The modem's own account of the dialogue, registration repeated while searching.
    std::vector<std::string> commands = sim900_board_commands();
    // Only neighbours are compared: three AT+CREG? in a row become one, while a command that
    // returned later in the dialogue would stay in the list and fail the comparison.
    std::vector<std::string> once;
    for (const std::string &c : commands) {
        if (once.empty() || once.back() != c) {
            once.push_back(c);
        }
    }
    // The password is expected as *** in the model's record. CIPSTART carries the configured host
    // name and 8080, not the loopback address and port the model connects to.
    const std::vector<std::string> expected = {
        "AT+CIPCLOSE", "ATZ",         "ATE0",         "AT+CIPSHUT",
        "AT+CREG?",    "AT+CSQ",      "AT+CNUM",      "AT+GSN",
        "AT+CGATT?",   "AT+CIPMUX=0", "AT+CIPMODE=1", "AT+CSTT=\"internet\",\"web\",\"***\"",
        "AT+CIICR",    "AT+CIFSR",    "AT+CDNSCFG=\"8.8.8.8\",\"8.8.4.4\"",
        "AT+CIPSTART=\"TCP\",\"telemetry.test\",\"8080\""};
    EXPECT_EQ(expected, once);

    // Five blanks, then the authentication line; the id's quotes escaped.
    EXPECT_EQ("     {\"auth\":{\"deviceId\":\"dev-\\\"42\\\"\",\"apiVer\":1,\"device\":\"TWP\","
              "\"ver\":\"2.8.2\",\"sn\":\"\"}}\n",
              peer.received());
    // The log is cleared when a run starts, so these lines belong to this connection. The deviceId
    // line is expected with nothing after its colon.
    const std::string &log = log_text();
    for (const char *line : {"cell: network configured\r\n", "cell: server connected\r\n",
                             "cell: server authenticated\r\n", "Cell: signal strength: 17\r\n",
                             "Cell: IMEI: 356938035643809\r\n", "sending auth- deviceId: \r\n"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    }
    // Neither the password nor the device id reaches the log.
    EXPECT_EQ(std::string::npos, log.find("s3cr3tPW"));
    // The part of the id before its first quote is searched for, so the id would be found in
    // escaped and unescaped form alike.
    EXPECT_EQ(std::string::npos, log.find("dev-"));
}

// One way to fail: how modem and peer behave, then the two statuses it must leave. The link status
// and the modem status are checked separately, since a provisioned modem can still fail to reach
// the server.
struct FailureCase {
    const char *name;
    Sim900Options options;
    TcpPeer::Auth auth;
    // When true, the modem is sent to a port without a listener and the test's peer gets no
    // connection.
    bool closedPort;
    int status;
    int modemStatus;
    const char *logLine;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

// Starts from the default options, so a table row names just what differs and can still be built
// in one expression.
Sim900Options with(std::function<void(Sim900Options *)> set) {
    Sim900Options o;
    set(&o);
    return o;
}

class Sim900FailureTest : public Sim900Test, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Sim900FailureTest, EachFailureSetsItsStatusAndLogLine) {
    const FailureCase &c = GetParam();
    TcpPeer peer(c.auth);
    // The peer still holds its own port at this point, so closed_port() cannot be given the same
    // one.
    const int port = c.closedPort ? TcpPeer::closed_port() : peer.port();
    EXPECT_EQ(1, connect(c.options, port));
    EXPECT_EQ(c.status, sim900_get_connection_status());
    EXPECT_EQ(c.modemStatus, cellmodem_get_status());
    // A connection that was never established must not count any active time.
    EXPECT_EQ(0, sim900_active_time());
    EXPECT_NE(std::string::npos, log_text().find(c.logLine)) << log_text().substr(0, 3000);
}

// The first three rows fail on the radio side and leave NO_NETWORK. The last two get a provisioned
// modem: one is refused at TCP level, the other connects but gets no answer to its authentication
// line.
const FailureCase kFailures[] = {
    {"RegistrationDenied", with([](Sim900Options *o) { o->deny = true; }),
     TcpPeer::Auth::Accept, false, TELEMETRY_STATUS_CELL_REGISTRATION_FAILED,
     CELLMODEM_STATUS_NO_NETWORK, "Failed to init cell connection\r\n"},
    {"NeverAttached", with([](Sim900Options *o) { o->noAttach = true; }), TcpPeer::Auth::Accept,
     false, TELEMETRY_STATUS_CELL_REGISTRATION_FAILED, CELLMODEM_STATUS_NO_NETWORK,
     "Failed to init cell connection\r\n"},
    {"ModemWithoutSupply", with([](Sim900Options *o) { o->dead = true; }),
     TcpPeer::Auth::Accept, false, TELEMETRY_STATUS_CELL_REGISTRATION_FAILED,
     CELLMODEM_STATUS_NO_NETWORK, "Failed to init cell connection\r\n"},
    {"ConnectionRefused", Sim900Options(), TcpPeer::Auth::Accept, true,
     TELEMETRY_STATUS_SERVER_CONNECTION_FAILED, CELLMODEM_STATUS_PROVISIONED,
     "err: server connect telemetry.test\r\n"},
    {"NoAcceptance", Sim900Options(), TcpPeer::Auth::Silent, false,
     TELEMETRY_STATUS_REJECTED_DEVICE_ID, CELLMODEM_STATUS_PROVISIONED, "err: auth- token: \r\n"},
};

// The row name becomes the end of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Failures, Sim900FailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Sim900Test, AModemWithoutSupplyGetsTwoUnansweredResetsPerAttempt) {
    Sim900Options o;
    o.dead = true;
    EXPECT_EQ(1, connect(o, TcpPeer::closed_port()));
    // At two resets an attempt, six ATZ writes mean three attempts; two power cycles then fit one
    // between each attempt and the next.
    EXPECT_EQ(6u, count_of(log_text(), "cellWrite: ATZ\r"));
    EXPECT_EQ(2u, count_of(log_text(), "SIM900: power cycling\r\n"));
}

TEST_F(Sim900Test, AModemSwitchedOffIsSwitchedOnByTheSecondAttempt) {
    TcpPeer peer(TcpPeer::Auth::Accept);
    Sim900Options o;
    o.startOff = true;
    EXPECT_EQ(0, connect(o, peer.port()));
    EXPECT_TRUE(sim900_board_powered());
    // One power cycle means the first attempt went unanswered and the second succeeded; a modem
    // that was on from the start would need none.
    EXPECT_EQ(1u, count_of(log_text(), "SIM900: power cycling\r\n"));
}

struct ReportCase {
    const char *name;
    Sim900Options options;
    const char *number;
    const char *imei;
};

void PrintTo(const ReportCase &c, std::ostream *os) {
    *os << c.name;
}

class Sim900ReportTest : public Sim900Test, public ::testing::WithParamInterface<ReportCase> {};

// The connection must succeed in every row: a malformed IMEI leaves the recorded value empty but
// does not stop the link.
TEST_P(Sim900ReportTest, RoamingIsAcceptedAndOnlyWellFormedValuesAreRecorded) {
    TcpPeer peer(TcpPeer::Auth::Accept);
    ASSERT_EQ(0, connect(GetParam().options, peer.port()));
    EXPECT_STREQ(GetParam().number, cell_get_subscriber_number());
    EXPECT_STREQ(GetParam().imei, cell_get_IMEI());
}

const ReportCase kReports[] = {
    {"LongNumberCutTo14Roaming", with([](Sim900Options *o) {
         // The number has 19 characters and the first 14, the plus sign and 13 digits, are kept.
         // The IMEI rows lie one digit to either side of the accepted 15.
         o->roaming = true;
         o->number = "+123456789012345678";
     }),
     "+1234567890123", "356938035643809"},
    {"Imei14", with([](Sim900Options *o) { o->imei = "35693803564380"; }), "+15555550100", ""},
    {"Imei16", with([](Sim900Options *o) { o->imei = "3569380356438090"; }), "+15555550100", ""},
};

INSTANTIATE_TEST_SUITE_P(Reports, Sim900ReportTest, ::testing::ValuesIn(kReports),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Sim900Test, TheServerClosingEndsTheLinkWithStatusTerminated) {
    TcpPeer peer(TcpPeer::Auth::CloseAfterAccept);
    int lost = 0;
    ASSERT_EQ(0, connect({}, peer.port(), [&](DeviceConfig *device) {
                  // The parameters are filled in by hand so that the test can run single service
                  // passes and stop at the first one that reports a loss.
                  ConnParams p = {};
                  p.connectionName = "cell";
                  p.init_connection = sim900_init_connection;
                  p.check_connection_status = sim900_check_connection_status;
                  p.serial = SERIAL_TELEMETRY;
                  ConnectivityState state = {device->buffer, 0, 0, 0};
                  // The connection dialogue was given this same buffer, so it is emptied to keep
                  // leftover text out of the first pass.
                  device->buffer[0] = '\0';
                  // The peer closes on its own thread: give it wall time, not unit time.
                  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                  // Each turn lets the other tasks run for 20 ticks before it serves the link. If
                  // the loss never comes, the deadline ends the loop and the check of `lost` fails
                  // instead of the test hanging.
                  while (!lost && std::chrono::steady_clock::now() < end) {
                      vTaskDelay(20);
                      lost = connectivity_serve_once(&p, device, &state, nullptr);
                  }
              }));
    EXPECT_EQ(1, lost);
    EXPECT_EQ(TELEMETRY_STATUS_CURRENT_CONNECTION_TERMINATED, sim900_get_connection_status());
    EXPECT_EQ(0, sim900_active_time());
    // Searched as one string, so the two lines must follow each other directly and in this order.
    EXPECT_NE(std::string::npos, log_text().find("cell disconnected\r\nconn: disconnected\r\n"));
}

// Needs no modem or kernel, as the check is called directly. The match is a prefix: text after
// ERROR is allowed, while a leading space before CLOSED prevents it.
TEST(Sim900Check, ClosedOrErrorAtTheStartOfTheTextEndsTheConnection) {
    struct Case {
        const char *text;
        int lost;
    } cases[] = {{"CLOSED", 1}, {"ERROR: whatever", 1}, {"{\"getVer\":null}", 0}, {"", 0},
                 {" CLOSED", 0}};
    for (const Case &c : cases) {
        char buffer[32];
        strcpy(buffer, c.text);
        // With a null serial port the check has to decide from the buffer alone.
        DeviceConfig config = {nullptr, buffer, sizeof buffer};
        EXPECT_EQ(c.lost, sim900_check_connection_status(&config)) << c.text;
    }
}

}  // namespace
