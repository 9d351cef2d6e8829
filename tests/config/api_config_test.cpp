/*
 * Runs the JSON handlers for the settings, the track database and the script, and one shell
 * command, against fake flash and a fake heap. A test hands a whole request line to call(), which
 * tokenizes it and passes the value token to one handler. Reply text collects in g_out, and
 * effects are checked in the working configuration, in the flash image or through the counters of
 * two notification doubles. SetUp erases the flash before the stores are initialized, so each test
 * starts from the defaults. Failures are provoked through the fakes, and TearDown requires all
 * heap blocks to be returned.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "CAN_api.h"
#include "OBD2_api.h"
#include "api.h"
#include "configStore.h"
#include "config_fakes.h"
#include "devices_api.h"
#include "jsmn.h"
#include "loggerApi_config.h"
#include "loggerConfig.h"
#include "luaScript.h"
#include "memory.h"
#include "sampleRate.h"
#include "script_api.h"
#include "track_db_api.h"
#include "tracks.h"
#include "tracks_api.h"

// Signals seen by the handlers, counted by the doubles below.
static int g_configChangedCalls = 0;
static int g_lapConfigChangedCalls = 0;
// Stands in for the firmware's own function at link time, so it must stay outside the unnamed
// namespace with the signature the handlers call.
void configChanged(void) {
    g_configChangedCalls++;
}
void lapstats_config_changed(void) {
    g_lapConfigChangedCalls++;
}

namespace {

std::string g_out;
void capturePutC(char c) {
    g_out += c;
}
void capturePutS(const char *s) {
    g_out += s;
}
// The initializers are positional: the two output functions must land in the matching members of
// Serial, so a change in its member order has to be followed here. The other entries are null, so
// this port serves for output only.
Serial g_capture = {nullptr, nullptr, nullptr, nullptr, nullptr, capturePutC, capturePutS, nullptr};

class ApiConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::flashErase();
        // Undoes a heapFail(true) left by an earlier test;
        // AddTrackDbRejectsMissingFieldsAndBadIndexes ends with it set.
        fake::heapFail(false);
        initialize_tracks();
        initialize_logger_config();
        initialize_script();
        // The log, the reply, the counters and the reload flag are reset after initialization, so
        // that a test sees only what its own calls cause.
        fake::logClear();
        g_out.clear();
        g_configChangedCalls = 0;
        g_lapConfigChangedCalls = 0;
        setShouldReloadScript(0);
    }
    void TearDown() override { EXPECT_EQ(fake::heapBlocksInUse(), 0); }

    // Tokenizes a whole request line as the dispatcher does and calls the handler
    // with the value of its only member.
    int call(api_func handler, const std::string &request) {
        g_out.clear();
        // A request that does not fit would be cut by strncpy. EXPECT is used since ASSERT works
        // only in functions returning void.
        EXPECT_LT(request.size(), sizeof(line));
        strncpy(line, request.c_str(), sizeof(line) - 1);
        line[sizeof(line) - 1] = '\0';
        // The parser may fill JSON_TOKENS entries and the array has one more, so a zeroed token
        // follows the parsed ones even when the list is full.
        memset(tokens, 0, sizeof(tokens));
        jsmn_parser parser;
        jsmn_init(&parser);
        EXPECT_EQ(jsmn_parse(&parser, line, tokens, JSON_TOKENS), JSMN_SUCCESS) << request;
        EXPECT_EQ(tokens[0].type, JSMN_OBJECT);
        // This jsmn counts key and value separately, so an object with one member has size 2:
        // tokens[1] is the key, tokens[2] its value.
        EXPECT_EQ(tokens[0].size, 2);
        return handler(&g_capture, &tokens[2]);
    }

    LoggerConfig *config() { return getWorkingLoggerConfig(); }
    LoggerConfig *saved() {
        return reinterpret_cast<LoggerConfig *>(fake::flashAt(FLASH_CONFIG_ADDRESS));
    }

    char line[1025];
    jsmntok_t tokens[JSON_TOKENS + 1];
};

TEST_F(ApiConfigTest, FlashCfgWritesTheWorkingCopy) {
    config()->PWMClockFrequency = 1234;
    EXPECT_EQ(call(api_flashConfig, "{\"flashCfg\":null}"), API_RESULT_OK);
    EXPECT_EQ(saved()->PWMClockFrequency, 1234);
    // Fails the second 256-byte page, so the fault does not come at the very start of the write.
    // The handler reports it by its result code and writes no text.
    fake::flashFailPageAt(FLASH_CONFIG_ADDRESS + 256);
    EXPECT_EQ(call(api_flashConfig, "{\"flashCfg\":null}"), -1);
    EXPECT_EQ(g_out, "");
}

TEST_F(ApiConfigTest, GetConnCfgShowsTheStoredFieldsButNotThePasswords) {
    EXPECT_EQ(call(api_getConnectivityConfig, "{\"getConnCfg\":null}"), API_RESULT_REPLIED);
    // The stored Bluetooth passcode appears as the mask, while the empty apnPass stays an empty
    // string, so a host can tell whether one is set.
    EXPECT_EQ(g_out, std::string("{\"connCfg\":{\"btCfg\":{\"btEn\":1,\"name\":\"TrackwrightPro\","
                                 "\"pass\":\"****\"},\"cellCfg\":{\"cellEn\":0,\"apnHost\":\"") +
                         DEFAULT_APN_HOST +
                         "\",\"apnUser\":\"\",\"apnPass\":\"\"},\"telCfg\":{\"bgStream\":1,"
                         "\"deviceId\":\"\",\"host\":\"" DEFAULT_TELEMETRY_SERVER_HOST "\"}}}");
}

TEST_F(ApiConfigTest, PasswordsSentBackMaskedStayAsStored) {
    ASSERT_EQ(
        call(api_setConnectivityConfig, "{\"setConnCfg\":{\"cellCfg\":{\"apnPass\":\"s3cret\"}}}"),
        API_RESULT_OK);
    g_out.clear();
    ASSERT_EQ(call(api_getConnectivityConfig, "{\"getConnCfg\":null}"), API_RESULT_REPLIED);
    EXPECT_EQ(g_out.find("s3cret"), std::string::npos);
    EXPECT_EQ(g_out.find("4826"), std::string::npos);
    EXPECT_NE(g_out.find("\"apnPass\":\"****\""), std::string::npos);

    // A host writes back what it read: both passwords stay as they were.
    ASSERT_EQ(call(api_setConnectivityConfig,
                   "{\"setConnCfg\":{\"btCfg\":{\"pass\":\"****\"},"
                   "\"cellCfg\":{\"apnPass\":\"****\"}}}"),
              API_RESULT_OK);
    const ConnectivityConfig &c = config()->ConnectivityConfigs;
    // The mask is four characters, just what a passcode holds, so taken literally it would replace
    // 4826 without being cut.
    EXPECT_STREQ(c.bluetoothConfig.passcode, "4826");
    EXPECT_STREQ(c.cellularConfig.apnPass, "s3cret");
}

TEST_F(ApiConfigTest, SetConnCfgChangesOnlyTheGivenFieldsWithinTheirLimits) {
    EXPECT_EQ(call(api_setConnectivityConfig,
                   "{\"setConnCfg\":{\"btCfg\":{\"name\":\"A very long device name here\"}}}"),
              API_RESULT_OK);
    const ConnectivityConfig &c = config()->ConnectivityConfigs;
    EXPECT_STREQ(c.bluetoothConfig.deviceName, "A very long device n");
    EXPECT_STREQ(c.bluetoothConfig.passcode, "4826");
    EXPECT_EQ(c.bluetoothConfig.btEnabled, 1);
    EXPECT_EQ(g_configChangedCalls, 1);

    // 120 characters exceed every text field filled with them, so each shows its own limit: 29 for
    // the APN texts, 35 for the device id and 99 for the host. The device name above was cut at
    // 20, and the passcode is cut at 4.
    std::string longText(120, 'h');
    std::string request =
        "{\"setConnCfg\":{\"btCfg\":{\"btEn\":256,\"pass\":\"123456\"},"
        "\"cellCfg\":{\"cellEn\":1,\"apnHost\":\"" +
        longText + "\",\"apnUser\":\"user\",\"apnPass\":\"" + longText +
        "\"},\"telCfg\":{\"bgStream\":512,\"deviceId\":\"" + longText + "\",\"host\":\"" +
        longText + "\"}}}";
    EXPECT_EQ(call(api_setConnectivityConfig, request), API_RESULT_OK);
    EXPECT_EQ(c.bluetoothConfig.btEnabled, 0);  // low 8 bits
    EXPECT_STREQ(c.bluetoothConfig.passcode, "1234");
    EXPECT_EQ(c.cellularConfig.cellEnabled, 1);
    EXPECT_EQ(std::string(c.cellularConfig.apnHost), std::string(29, 'h'));
    EXPECT_STREQ(c.cellularConfig.apnUser, "user");
    EXPECT_EQ(std::string(c.cellularConfig.apnPass), std::string(29, 'h'));
    EXPECT_EQ(c.telemetryConfig.backgroundStreaming, 0);  // low 8 bits are 0
    EXPECT_EQ(std::string(c.telemetryConfig.telemetryDeviceId), std::string(35, 'h'));
    EXPECT_EQ(std::string(c.telemetryConfig.telemetryServerHost), std::string(99, 'h'));

    EXPECT_EQ(call(api_setConnectivityConfig, "{\"setConnCfg\":{\"telCfg\":{\"bgStream\":7}}}"),
              API_RESULT_OK);
    // A non-zero low byte is stored as 1: 7 becomes 1, while 512 above has a low byte of 0.
    EXPECT_EQ(c.telemetryConfig.backgroundStreaming, 1);
    // Quoted numbers and unquoted texts are not taken.
    EXPECT_EQ(
        call(api_setConnectivityConfig, "{\"setConnCfg\":{\"btCfg\":{\"btEn\":\"1\",\"name\":5}}}"),
        API_RESULT_OK);
    EXPECT_EQ(c.bluetoothConfig.btEnabled, 0);
    EXPECT_STREQ(c.bluetoothConfig.deviceName, "A very long device n");
}

TEST_F(ApiConfigTest, SetConnCfgReadsEachGroupOnlyFromItsOwnObject) {
    // "name" as a value in a later group must not be taken for the device name.
    EXPECT_EQ(call(api_setConnectivityConfig,
                   "{\"setConnCfg\":{\"btCfg\":{\"btEn\":1},"
                   "\"telCfg\":{\"deviceId\":\"name\",\"host\":\"x.example\"}}}"),
              API_RESULT_OK);
    const ConnectivityConfig &c = config()->ConnectivityConfigs;
    // A flat search through the tokens would have taken the one after that value, the key host, as
    // the device name.
    EXPECT_STREQ(c.bluetoothConfig.deviceName, "TrackwrightPro");
    EXPECT_STREQ(c.telemetryConfig.telemetryDeviceId, "name");
    EXPECT_STREQ(c.telemetryConfig.telemetryServerHost, "x.example");
}

TEST_F(ApiConfigTest, TrackCfgCircuitRoundTrip) {
    EXPECT_EQ(call(api_setTrackConfig,
                   "{\"setTrackCfg\":{\"rad\":0.0002,\"autoDetect\":0,\"track\":{\"id\":5,"
                   "\"type\":0,\"sf\":[10.5,20.25],\"sec\":[[10.6,20.3]]}}}"),
              API_RESULT_OK);
    const TrackConfig &t = config()->TrackConfigs;
    EXPECT_FLOAT_EQ(t.radius, 0.0002f);
    EXPECT_EQ(t.auto_detect, 0);
    EXPECT_EQ(t.track.trackId, 5);
    EXPECT_EQ(t.track.track_type, TRACK_TYPE_CIRCUIT);
    EXPECT_FLOAT_EQ(t.track.circuit.startFinish.latitude, 10.5f);
    EXPECT_FLOAT_EQ(t.track.circuit.sectors[0].longitude, 20.3f);
    EXPECT_EQ(t.track.circuit.sectors[1].latitude, 0);
    EXPECT_EQ(g_configChangedCalls, 1);

    EXPECT_EQ(call(api_getTrackConfig, "{\"getTrackCfg\":null}"), API_RESULT_REPLIED);
    // 20.3 stored as a float is 20.29999924, printed with six decimals. Trailing zeros are dropped
    // down to one decimal, so zero appears as 0.0. A circuit has 19 sectors: the one sent and 18
    // at zero.
    std::string sectors = "[10.6,20.299999]";
    for (int i = 1; i < 19; i++) {
        sectors += ",[0.0,0.0]";
    }
    EXPECT_EQ(g_out,
              "{\"trackCfg\":{\"rad\":0.0002,\"autoDetect\":0,\"track\":{\"id\":5,\"type\":0,"
              "\"sf\":[10.5,20.25],\"sec\":[" +
                  sectors + "]}}}");
}

TEST_F(ApiConfigTest, TrackCfgWithoutTypeChangesOnlyTheId) {
    TrackConfig &t = config()->TrackConfigs;
    // Known geometry is planted first. Without type nothing says whether the track is a circuit or
    // a stage, so sf and sec are passed over and these values must survive; radius and auto_detect
    // keep their defaults.
    t.track.circuit.startFinish = {1, 2};
    t.track.circuit.sectors[3] = {3, 4};
    EXPECT_EQ(call(api_setTrackConfig,
                   "{\"setTrackCfg\":{\"track\":{\"id\":5,\"sf\":[9,9],\"sec\":[]}}}"),
              API_RESULT_OK);
    EXPECT_EQ(t.track.trackId, 5);
    EXPECT_EQ(t.track.circuit.startFinish.latitude, 1);
    EXPECT_EQ(t.track.circuit.sectors[3].latitude, 3);
    EXPECT_FLOAT_EQ(t.radius, 0.0001f);
    EXPECT_EQ(t.auto_detect, 1);
}

// A type of 7 is stored as 1, a stage, and sf is passed over because a stage has separate start
// and finish points. The second point costs one sector: 2 + 18 points against 1 + 19 for a
// circuit.
TEST_F(ApiConfigTest, StageTrackShowsStartFinishAndEighteenSectors) {
    EXPECT_EQ(call(api_setTrackConfig,
                   "{\"setTrackCfg\":{\"track\":{\"id\":-2,\"type\":7,\"st\":[1,2],"
                   "\"fin\":[3,4],\"sf\":[9,9],\"sec\":[[5,6],[7,8],[1],[9,9]]}}}"),
              API_RESULT_OK);
    const Track &t = config()->TrackConfigs.track;
    EXPECT_EQ(t.track_type, TRACK_TYPE_STAGE);
    EXPECT_EQ(t.stage.start.latitude, 1);
    EXPECT_EQ(t.stage.finish.longitude, 4);
    EXPECT_EQ(t.stage.sectors[1].latitude, 7);
    EXPECT_EQ(t.stage.sectors[2].latitude, 0);  // reading stopped at [1]
    EXPECT_EQ(t.stage.sectors[3].latitude, 0);
    EXPECT_EQ(call(api_getTrackConfig, "{\"getTrackCfg\":null}"), API_RESULT_REPLIED);
    EXPECT_NE(g_out.find("\"id\":-2,\"type\":1,\"st\":[1.0,2.0],\"fin\":[3.0,4.0],"
                         "\"sec\":[[5.0,6.0],"),
              std::string::npos)
        << g_out;
    EXPECT_EQ(g_out.find("\"sf\""), std::string::npos);
    // The sector list: one outer bracket, then 18 points.
    size_t points = 0;
    size_t sec = g_out.find("\"sec\":[");
    // sec + 6 is the outer bracket itself and the search starts one past it, so only point
    // brackets are counted. This relies on no other array following the sectors.
    for (size_t p = sec + 6; (p = g_out.find('[', p + 1)) != std::string::npos;) {
        points++;
    }
    EXPECT_EQ(points, 18u);
}

TEST_F(ApiConfigTest, TooManySectorsAreCutAtTheTrackShape) {
    std::string sec;
    for (int i = 0; i < 25; i++) {
        sec += std::string(i ? "," : "") + "[" + std::to_string(i + 1) + ",1]";
    }
    EXPECT_EQ(call(api_setTrackConfig,
                   "{\"setTrackCfg\":{\"track\":{\"type\":0,\"sec\":[" + sec + "]}}}"),
              API_RESULT_OK);
    const Track &t = config()->TrackConfigs.track;
    // Entry i carries latitude i + 1, so the last slot, 18, holds 19; the values 20 to 25 are
    // dropped.
    EXPECT_EQ(t.circuit.sectors[18].latitude, 19);
    EXPECT_EQ(t.circuit.startFinish.latitude, 0);  // no sf given
}

// Mode 1 only holds the entry back: the count stays 0 and the lap statistics are not told. Mode 2
// stores the held entries together with its own, and only then are both tracks visible and the
// double called once. The count is the last index plus one.
TEST_F(ApiConfigTest, AddTrackDbStagesThenWritesTheDatabase) {
    EXPECT_EQ(call(api_addTrackDb,
                   "{\"addTrackDb\":{\"mode\":1,\"index\":0,\"track\":{\"id\":11,\"type\":0,"
                   "\"sf\":[45.1,-122.5]}}}"),
              API_RESULT_OK);
    EXPECT_EQ(get_tracks()->count, 0u);
    EXPECT_EQ(g_lapConfigChangedCalls, 0);
    EXPECT_EQ(call(api_addTrackDb,
                   "{\"addTrackDb\":{\"mode\":2,\"index\":1,\"track\":{\"id\":22,\"type\":1,"
                   "\"st\":[1,2],\"fin\":[3,4]}}}"),
              API_RESULT_OK);
    EXPECT_EQ(g_lapConfigChangedCalls, 1);
    EXPECT_EQ(get_tracks()->count, 2u);
    EXPECT_EQ(get_tracks()->tracks[0].trackId, 11);
    EXPECT_FLOAT_EQ(get_tracks()->tracks[0].circuit.startFinish.longitude, -122.5f);
    EXPECT_EQ(get_tracks()->tracks[1].track_type, TRACK_TYPE_STAGE);

    EXPECT_EQ(call(api_getTrackDb, "{\"getTrackDb\":null}"), API_RESULT_REPLIED);
    // rfind from position 0 tests for a prefix. 45.1 as a float prints as 45.099998, while -122.5
    // is exact.
    EXPECT_EQ(g_out.rfind("{\"trackDb\":{\"size\":2,\"max\":40,\"tracks\":[{\"id\":11,\"type\":0,"
                          "\"sf\":[45.099998,-122.5],",
                          0),
              0u)
        << g_out;
    EXPECT_NE(g_out.find("]]},{\"id\":22,\"type\":1,\"st\":[1.0,2.0]"), std::string::npos);
    EXPECT_EQ(g_out.substr(g_out.size() - 6), "]]}]}}");
}

// There are two kinds of refusal: a missing or quoted number makes the message bad, while a
// well-formed index outside 0 to 39 fails when carried out. Mode 3 is answered with OK but
// notifies nobody.
TEST_F(ApiConfigTest, AddTrackDbRejectsMissingFieldsAndBadIndexes) {
    EXPECT_EQ(call(api_addTrackDb, "{\"addTrackDb\":{\"mode\":1,\"track\":{}}}"),
              API_RESULT_BAD_MESSAGE);
    EXPECT_EQ(call(api_addTrackDb, "{\"addTrackDb\":{\"index\":1,\"track\":{}}}"),
              API_RESULT_BAD_MESSAGE);
    EXPECT_EQ(call(api_addTrackDb, "{\"addTrackDb\":{\"mode\":\"1\",\"index\":1}}"),
              API_RESULT_BAD_MESSAGE);
    EXPECT_EQ(call(api_addTrackDb, "{\"addTrackDb\":{\"mode\":1,\"index\":40,\"track\":{}}}"),
              API_RESULT_FAILED);
    EXPECT_EQ(call(api_addTrackDb, "{\"addTrackDb\":{\"mode\":1,\"index\":-1,\"track\":{}}}"),
              API_RESULT_FAILED);
    EXPECT_EQ(call(api_addTrackDb, "{\"addTrackDb\":{\"mode\":3,\"index\":1,\"track\":{}}}"),
              API_RESULT_OK);
    // Completing the database takes heap memory, so mode 2 must report failure when none is to be
    // had.
    fake::heapFail(true);
    EXPECT_EQ(call(api_addTrackDb, "{\"addTrackDb\":{\"mode\":2,\"index\":0,\"track\":{}}}"),
              API_RESULT_FAILED);
    EXPECT_EQ(g_lapConfigChangedCalls, 0);
}

// Numbers for an index, a page or a mode that are not plain integers, or do not
// fit 32 bits, are refused and change nothing (read as digits up to the first
// other character, or with overflow giving 1, they selected another slot).
TEST_F(ApiConfigTest, NumbersThatDoNotFitOrAreNotPlainIntegersAreRefused) {
    // Slots 0 and 1 and the script are filled first, so that a number misread as 0 or 1 would
    // overwrite something.
    ASSERT_EQ(call(api_addTrackDb,
                   "{\"addTrackDb\":{\"mode\":2,\"index\":0,\"track\":{\"id\":11,\"type\":0}}}"),
              API_RESULT_OK);
    ASSERT_EQ(call(api_addTrackDb,
                   "{\"addTrackDb\":{\"mode\":2,\"index\":1,\"track\":{\"id\":12,\"type\":0}}}"),
              API_RESULT_OK);
    ASSERT_EQ(call(api_setScript, "{\"setScriptCfg\":{\"data\":\"keep\",\"page\":0,\"mode\":2}}"),
              API_RESULT_OK);
    const std::vector<uint8_t> tracksBefore(fake::flashAt(FLASH_TRACKS_ADDRESS),
                                            fake::flashAt(FLASH_TRACKS_ADDRESS) + sizeof(Tracks));
    const std::vector<uint8_t> scriptBefore(fake::flashAt(FLASH_SCRIPT_ADDRESS),
                                            fake::flashAt(FLASH_SCRIPT_ADDRESS) + 10240);
    // Writes are counted as well as compared, because rewriting the same bytes would not show in
    // memcmp.
    const int writesBefore = fake::flashWriteCount();
    struct Case {
        api_func handler;
        const char *request;
        int rc;
    };
    // The large numbers are chosen to land on valid values when cut: 4294967297 is 2^32 + 1, so 1
    // remains in 32 bits, 4294967298 leaves 2, and 258 leaves 2 in 8 bits. Read only up to the
    // first non-digit, 1e1 and 1.5 would both be index 1. 2147483648 is the first value above the
    // signed 32-bit range.
    const Case cases[] = {
        {api_addTrackDb, "{\"addTrackDb\":{\"mode\":2,\"index\":2147483648,\"track\":{}}}",
         API_RESULT_BAD_MESSAGE},
        {api_addTrackDb, "{\"addTrackDb\":{\"mode\":2,\"index\":4294967297,\"track\":{}}}",
         API_RESULT_BAD_MESSAGE},
        {api_addTrackDb, "{\"addTrackDb\":{\"mode\":2,\"index\":1e1,\"track\":{}}}",
         API_RESULT_BAD_MESSAGE},
        {api_addTrackDb, "{\"addTrackDb\":{\"mode\":2,\"index\":1.5,\"track\":{}}}",
         API_RESULT_BAD_MESSAGE},
        {api_addTrackDb, "{\"addTrackDb\":{\"mode\":2,\"index\":+1,\"track\":{}}}",
         API_RESULT_BAD_MESSAGE},
        {api_addTrackDb, "{\"addTrackDb\":{\"mode\":258,\"index\":1,\"track\":{}}}",
         API_RESULT_BAD_MESSAGE},
        {api_addTrackDb, "{\"addTrackDb\":{\"mode\":2.0,\"index\":1,\"track\":{}}}",
         API_RESULT_BAD_MESSAGE},
        {api_setScript, "{\"setScriptCfg\":{\"data\":\"x\",\"page\":4294967297,\"mode\":2}}",
         API_RESULT_BAD_PARAMETER},
        {api_setScript, "{\"setScriptCfg\":{\"data\":\"x\",\"page\":\"1x\",\"mode\":2}}",
         API_RESULT_BAD_PARAMETER},
        {api_setScript, "{\"setScriptCfg\":{\"data\":\"x\",\"page\":0,\"mode\":4294967298}}",
         API_RESULT_BAD_PARAMETER},
        {api_setScript, "{\"setScriptCfg\":{\"data\":\"x\",\"page\":1e0,\"mode\":2}}",
         API_RESULT_BAD_PARAMETER},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call(c.handler, c.request), c.rc) << c.request;
    }
    EXPECT_EQ(fake::flashWriteCount(), writesBefore);
    EXPECT_EQ(0, memcmp(tracksBefore.data(), fake::flashAt(FLASH_TRACKS_ADDRESS), sizeof(Tracks)));
    EXPECT_EQ(0, memcmp(scriptBefore.data(), fake::flashAt(FLASH_SCRIPT_ADDRESS), 10240));
    EXPECT_EQ(get_tracks()->count, 2u);
    EXPECT_STREQ(getScript(), "keep");
}

TEST_F(ApiConfigTest, GetTrackDbNeverShowsMoreThanFortyTracks) {
    // Sets the count in flash directly to a value beyond the 40 slots. The handler must limit it
    // before looping, or it would read past the table.
    reinterpret_cast<Tracks *>(fake::flashAt(FLASH_TRACKS_ADDRESS))->count = 1000;
    EXPECT_EQ(call(api_getTrackDb, "{\"getTrackDb\":null}"), API_RESULT_REPLIED);
    EXPECT_EQ(g_out.rfind("{\"trackDb\":{\"size\":40,\"max\":40,", 0), 0u);
    size_t tracks = 0;
    for (size_t p = 0; (p = g_out.find("\"id\":", p + 1)) != std::string::npos;) {
        tracks++;
    }
    EXPECT_EQ(tracks, 40u);
}

TEST_F(ApiConfigTest, ScriptUploadRoundTripsEscapes) {
    // There are two layers of escapes: the request line holds four backslashes between a and b,
    // and JSON decoding leaves the two that are stored. The handler has to decode, as the
    // tokenizer only marks where a string begins and ends.
    EXPECT_EQ(call(api_setScript,
                   "{\"setScriptCfg\":{\"data\":\"print(\\\"a\\\\\\\\b\\\")\\nx=1\",\"page\":0,"
                   "\"mode\":2}}"),
              API_RESULT_OK);
    EXPECT_STREQ(getScript(), "print(\"a\\\\b\")\nx=1");
    EXPECT_EQ(getShouldReloadScript(), 1);
    EXPECT_EQ(call(api_getScript, "{\"getScriptCfg\":null}"), API_RESULT_REPLIED);
    // Written back with the same escapes, so that a host reads the stored text.
    EXPECT_EQ(g_out,
              "{\"scriptCfg\":{\"page\":null,\"data\":\"print(\\\"a\\\\\\\\b\\\")\\nx=1\"}}");
}

// What a host's standard JSON encoder writes for a tab and an accented letter
// is stored as the characters themselves.
TEST_F(ApiConfigTest, ScriptUploadDecodesEveryJsonEscape) {
    EXPECT_EQ(call(api_setScript,
                   "{\"setScriptCfg\":{\"data\":\"s = '\\t\\u00e9\\u0041\\/'\",\"page\":0,"
                   "\"mode\":2}}"),
              API_RESULT_OK);
    // U+00E9 becomes the UTF-8 bytes C3 A9. The literal is split because the A would otherwise be
    // read as part of the hex escape.
    EXPECT_STREQ(getScript(), "s = '\t\xc3\xa9" "A/'");
}

TEST_F(ApiConfigTest, ScriptPagesReloadOnlyAfterTheLast) {
    // 256 characters fill page 0 exactly, so page 1 must begin at offset 256 for the text to join
    // up. The reload flag stays clear after mode 1, since the script is not complete yet. The page
    // may be a quoted number, as it is here.
    std::string first(256, 'a');
    EXPECT_EQ(call(api_setScript,
                   "{\"setScriptCfg\":{\"page\":\"0\",\"mode\":1,\"data\":\"" + first + "\"}}"),
              API_RESULT_OK);
    EXPECT_EQ(getShouldReloadScript(), 0);
    EXPECT_EQ(call(api_setScript, "{\"setScriptCfg\":{\"data\":\"b\",\"page\":1,\"mode\":2}}"),
              API_RESULT_OK);
    EXPECT_EQ(getShouldReloadScript(), 1);
    EXPECT_EQ(std::string(getScript()), first + "b");
}

TEST_F(ApiConfigTest, ScriptRequestsThatFailClearTheReload) {
    struct Case {
        const char *request;
        int rc;
    };
    // Pages run from 0 to 39: the 10240 bytes compared in the test of unfit numbers are 40 pages
    // of 256. The row with data set to mode lacks the key of that name, so a value must not be
    // taken for a key.
    const Case cases[] = {
        {"{\"setScriptCfg\":{\"data\":\"x\",\"page\":40,\"mode\":1}}", -1},
        {"{\"setScriptCfg\":{\"data\":\"x\",\"page\":-1,\"mode\":2}}", -1},
        {"{\"setScriptCfg\":{\"data\":\"x\",\"mode\":2}}", -1},
        {"{\"setScriptCfg\":{\"page\":0,\"mode\":2}}", -1},
        {"{\"setScriptCfg\":{\"data\":\"x\",\"page\":0}}", -1},
        {"{\"setScriptCfg\":{\"data\":\"mode\",\"page\":0}}", -1},
        {"{\"setScriptCfg\":null}", -1},
    };
    for (const Case &c : cases) {
        // Set before each request, so that 0 afterwards shows the handler cleared it.
        setShouldReloadScript(1);
        EXPECT_EQ(call(api_setScript, c.request), c.rc) << c.request;
        EXPECT_EQ(getShouldReloadScript(), 0) << c.request;
    }
    // Mode 3 is accepted, does nothing and clears the reload.
    setShouldReloadScript(1);
    EXPECT_EQ(call(api_setScript, "{\"setScriptCfg\":{\"data\":\"x\",\"page\":0,\"mode\":3}}"), 1);
    EXPECT_EQ(getShouldReloadScript(), 0);
    EXPECT_STREQ(getScript(), "function onTick() end");
    // A failed write.
    setShouldReloadScript(1);
    fake::flashFailPageAt(FLASH_SCRIPT_ADDRESS);
    EXPECT_EQ(call(api_setScript, "{\"setScriptCfg\":{\"data\":\"x\",\"page\":0,\"mode\":2}}"),
              API_RESULT_FAILED);
    EXPECT_EQ(getShouldReloadScript(), 0);
}

TEST_F(ApiConfigTest, FactoryResetRestoresAllThreeStores) {
    // All three stores are moved off their defaults first, otherwise the checks after the reset
    // would pass without it.
    config()->ADCConfigs[0].cfg.sampleRate = SAMPLE_10Hz;
    ASSERT_EQ(flashLoggerConfig(), 0);
    ASSERT_EQ(flashScriptPage(0, "x = 1", 2), 1);
    Track t;
    memset(&t, 0, sizeof(t));
    t.trackId = 3;
    ASSERT_EQ(add_track(&t, 0, TRACK_ADD_MODE_COMPLETE), 1);
    fake::logClear();

    EXPECT_EQ(call(api_factoryReset, "{\"facReset\":null}"), API_RESULT_OK);
    EXPECT_EQ(config()->ADCConfigs[0].cfg.sampleRate, SAMPLE_DISABLED);
    EXPECT_EQ(saved()->ADCConfigs[0].cfg.sampleRate, SAMPLE_DISABLED);
    EXPECT_STREQ(getScript(), "function onTick() end");
    EXPECT_EQ(get_tracks()->count, 0u);
    EXPECT_EQ(g_configChangedCalls, 1);
    EXPECT_EQ(fake::logJoined(),
              "flashing default config: win\r\nflashing default script...win\r\n"
              "flashing default tracks...win\r\n");
}

TEST_F(ApiConfigTest, FactoryResetStopsAtTheFirstFailure) {
    ASSERT_EQ(flashScriptPage(0, "x = 1", 2), 1);
    fake::flashFailPageAt(FLASH_CONFIG_ADDRESS);
    EXPECT_EQ(call(api_factoryReset, "{\"facReset\":null}"), API_RESULT_FAILED);
    EXPECT_STREQ(getScript(), "x = 1");  // not reached
    // Now the configuration write succeeds and the script fails on its second page; the log ends
    // there, so the tracks were not attempted.
    fake::flashFailPageAt(FLASH_SCRIPT_ADDRESS + 256);
    fake::heapFail(false);
    fake::logClear();
    EXPECT_EQ(call(api_factoryReset, "{\"facReset\":null}"), API_RESULT_FAILED);
    EXPECT_EQ(fake::logJoined(),
              "flashing default config: win\r\nflashing default script...fail\r\n");
}

TEST_F(ApiConfigTest, ShellResetConfig) {
    config()->PWMClockFrequency = 77;
    char name[] = "resetConfig";
    char *argv[] = {name};
    // Cleared by hand, because the shell command does not go through call().
    g_out.clear();
    ResetConfig(&g_capture, 1, argv);
    EXPECT_EQ(g_out, "result=\"ok\";");
    EXPECT_EQ(config()->PWMClockFrequency, 20000);
    EXPECT_EQ(g_configChangedCalls, 1);
    g_out.clear();
    fake::flashFailPageAt(FLASH_TRACKS_ADDRESS);
    ResetConfig(&g_capture, 1, argv);
    EXPECT_EQ(g_out, "result=\"error\";code=-4;");
}

}  // namespace

// The channel description writer belongs to the sample stream messages; these
// tests need only the label and the rate from it.
void json_channelConfig(Serial *serial, const ChannelConfig *cfg, int more) {
    // The 1 announces a further member; whether a comma follows the rate is left to the caller
    // through more. Precision and units are not written, so the OBD2 reply below shows neither.
    json_string(serial, "nm", cfg->label, 1);
    json_int(serial, "sr", decodeSampleRate(cfg->sampleRate), more);
}

TEST_F(ApiConfigTest, CanSettingsStoreEnableAndTheFirstRateOnly) {
    // The rows run in order on one configuration, so a field left alone shows the value of an
    // earlier row. Rows three and four keep 125000 because the rate is no array or the array is
    // empty. An en of 256 stores 0, its low byte, and a quoted rate inside the array is taken,
    // unlike a quoted en.
    struct Case {
        const char *request;
        uint8_t enabled;
        int32_t baud;
    } cases[] = {
        {"{\"setCanCfg\":{\"en\":0,\"baud\":[250000]}}", 0, 250000},
        {"{\"setCanCfg\":{\"baud\":[125000,500000],\"en\":1}}", 1, 125000},
        {"{\"setCanCfg\":{\"baud\":100000}}", 1, 125000},      // not an array: unchanged
        {"{\"setCanCfg\":{\"en\":\"0\",\"baud\":[]}}", 1, 125000},  // quoted en: missing
        {"{\"setCanCfg\":{\"en\":256,\"baud\":[\"250000\"]}}", 0, 250000},
        {"{\"setCanCfg\":{\"baud\":[{}]}}", 0, 250000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(API_RESULT_OK, call(api_setCanConfig, c.request)) << c.request;
        EXPECT_EQ(c.enabled, config()->CanConfig.enabled) << c.request;
        EXPECT_EQ(c.baud, config()->CanConfig.baud[0]) << c.request;
    }
    // Unlike the connectivity, track and OBD2 setters, this one does not call configChanged.
    EXPECT_EQ(0, g_configChangedCalls);
    config()->CanConfig.enabled = 1;
    EXPECT_EQ(API_RESULT_REPLIED, call(api_getCanConfig, "{\"getCanCfg\":null}"));
    EXPECT_EQ("{\"canCfg\":{\"en\":1,\"baud\":[250000]}}", g_out);
}

// index, 0 when absent, is the first slot written, and enabledPids becomes index plus the number
// of entries sent: 0 + 3 = 3 here, 10 + 10 = 20 below. A message holds at most ten entries and the
// table has slots 0 to 19.
TEST_F(ApiConfigTest, Obd2SettingsAreWrittenInPagesOfTen) {
    EXPECT_EQ(API_RESULT_OK,
              call(api_setObd2Config,
                   "{\"setObd2Cfg\":{\"en\":1,\"pids\":[{\"nm\":\"EngineSpeedX\",\"sr\":10,"
                   "\"pid\":12,\"prec\":1,\"ut\":\"rpm\"},{\"pid\":65549,\"sr\":3},{}]}}"));
    OBD2Config *o = &config()->OBD2Configs;
    EXPECT_EQ(1, o->enabled);
    EXPECT_EQ(3, o->enabledPids);
    // Labels keep 11 characters, so the X is dropped.
    EXPECT_STREQ("EngineSpeed", o->pids[0].cfg.label);
    EXPECT_STREQ("rpm", o->pids[0].cfg.units);
    EXPECT_EQ(SAMPLE_10Hz, o->pids[0].cfg.sampleRate);
    EXPECT_EQ(12, o->pids[0].pid);
    EXPECT_EQ(1, o->pids[0].cfg.precision);
    EXPECT_EQ(13, o->pids[1].pid) << "the low 16 bits";
    // 3 is not among the supported rates, so sampling is off.
    EXPECT_EQ(SAMPLE_DISABLED, o->pids[1].cfg.sampleRate);
    EXPECT_STREQ("OBD2 Pid 3", o->pids[2].cfg.label);
    EXPECT_EQ(1, g_configChangedCalls);
    EXPECT_EQ(API_RESULT_REPLIED, call(api_getObd2Config, "{\"getObd2Cfg\":null}"));
    EXPECT_EQ("{\"obd2Cfg\":{\"en\":1,\"pids\":[{\"nm\":\"EngineSpeed\",\"sr\":10,\"pid\":12},"
              "{\"nm\":\"OBD2 Pid 2\",\"sr\":0,\"pid\":13},{\"nm\":\"OBD2 Pid 3\",\"sr\":0,"
              "\"pid\":0}]}}",
              g_out);

    // Refused pages change nothing.
    for (const char *bad :
         {"{\"setObd2Cfg\":{\"index\":18,\"pids\":[{},{},{\"pid\":1}]}}",
          "{\"setObd2Cfg\":{\"index\":20}}", "{\"setObd2Cfg\":{\"index\":-1}}",
          "{\"setObd2Cfg\":{\"pids\":[{},{},{},{},{},{},{},{},{},{},{\"pid\":1}]}}"}) {
        // Index 18 with three entries would reach slot 20, one past the end, and the last request
        // has eleven entries. A page is taken whole or not at all.
        EXPECT_EQ(API_RESULT_BAD_PARAMETER, call(api_setObd2Config, bad)) << bad;
        EXPECT_EQ(3, o->enabledPids);
        EXPECT_EQ(0, o->pids[19].pid);
    }
    // The second page leaves 20 in use; a message without pids keeps the slots.
    EXPECT_EQ(API_RESULT_OK,
              call(api_setObd2Config,
                   "{\"setObd2Cfg\":{\"index\":10,\"pids\":[{},{},{},{},{},{},{},{},{},"
                   "{\"pid\":92,\"nm\":\"Oil\"}]}}"));
    EXPECT_EQ(20, o->enabledPids);
    EXPECT_EQ(92, o->pids[19].pid);
    EXPECT_EQ(API_RESULT_OK, call(api_setObd2Config, "{\"setObd2Cfg\":{\"en\":0}}"));
    // Without pids no entries count as in use, yet the slots keep their contents; only the count
    // and the switch change.
    EXPECT_EQ(0, o->enabledPids);
    EXPECT_EQ(0, o->enabled);
    EXPECT_EQ(92, o->pids[19].pid);
    EXPECT_EQ(12, o->pids[0].pid);
}
