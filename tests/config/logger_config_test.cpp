/*
 * Checks the logger configuration record from its byte layout to its start-up repair, along with
 * the text, version and value rules it rests on. Most fixture tests write the factory defaults to
 * the fake flash, damage the stored image through saved() or change the working copy, then run
 * initialize_logger_config or flashLoggerConfig and compare working copy, flash and log. The
 * working copy returned by getWorkingLoggerConfig is shared between tests and is not reset by the
 * fixture, so a test has to fill it before relying on its contents. The plain tests at the end
 * call the rules directly and need no flash.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "configStore.h"
#include "config_fakes.h"
#include "loggerConfig.h"
#include "memory.h"
#include "sampleRate.h"

namespace {

// Points straight into the fake flash. Writing through it changes the stored image without
// touching the working copy, the write counters or the log, which is how tests plant damage for
// the next start-up to find.
LoggerConfig *saved() {
    return reinterpret_cast<LoggerConfig *>(fake::flashAt(FLASH_CONFIG_ADDRESS));
}

// Gives each test erased flash, a working heap and an empty log. Virtual channels are left alone,
// so a test that sets some has to clear them again.
class LoggerConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::flashErase();
        fake::heapFail(false);
        fake::logClear();
    }
};

// Compares one channel's whole common header. Rates are given as raw codes, where a larger code is
// a slower rate: 20 is SAMPLE_10Hz and 40 is SAMPLE_5Hz.
void expectChannel(const ChannelConfig &c, const char *label, const char *units, float min,
                   float max, int sampleRate, int precision, int flags) {
    // Adds the label to each failure below, since the line number alone would not tell which of
    // the many calls failed.
    SCOPED_TRACE(label);
    EXPECT_STREQ(c.label, label);
    EXPECT_STREQ(c.units, units);
    // Exact float comparison works here because the limits passed in are whole numbers a float
    // holds without rounding.
    EXPECT_EQ(c.min, min);
    EXPECT_EQ(c.max, max);
    EXPECT_EQ(c.sampleRate, sampleRate);
    EXPECT_EQ(c.precision, precision);
    EXPECT_EQ(c.flags, flags);
}

// Pins the stored format byte by byte, using literal offsets instead of struct members, so that a
// reordered field or changed padding fails here even though struct-based tests would still pass.
TEST_F(LoggerConfigTest, ImageIsLittleEndianWithFieldsAtTheirOffsets) {
    ASSERT_EQ(flash_default_logger_config(), 0);
    const uint8_t *b = fake::flashAt(FLASH_CONFIG_ADDRESS);
    const uint8_t version[12] = {2, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(memcmp(b, version, sizeof(version)), 0);
    // 20000 is 0x4E20, so byte 12 holds 0x20 and byte 13 holds 0x4E.
    EXPECT_EQ(b[12] | b[13] << 8, 20000);
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 16), "Interval");
    // Time entries are 36 bytes each, so two of them from offset 16 end at 88, where the analog
    // channels begin.
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 16 + 36), "Utc");
    // Battery: the eighth analog channel; sample rate code 200 at offset 28 of it.
    const uint8_t *battery = b + 88 + 7 * 92;
    EXPECT_STREQ(reinterpret_cast<const char *>(battery), "Battery");
    EXPECT_EQ(battery[28] | battery[29] << 8, 200);
    // The float 20.0 (0x41A00000) as the battery's max.
    const uint8_t twenty[4] = {0x00, 0x00, 0xA0, 0x41};
    EXPECT_EQ(memcmp(battery + 24, twenty, 4), 0);
    // The fourth motion channel: entries are 40 bytes from 1224, which puts this one at 1344.
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 1224 + 3 * 40), "Yaw");
    // The last of 20 PID entries. A 4-byte head and 36 bytes per entry from 1392 end at 2116,
    // exactly where the GPS block starts.
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 1392 + 4 + 19 * 36), "OBD2 Pid 20");
    // GPS channels take 32 bytes each, so the eighth sits 7 * 32 = 224 bytes in, and the block
    // ends at 2372, where the lap block starts.
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 2116 + 224), "GPSDOP");
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 2372 + 192), "CurrentLap");
    // The name follows the one-byte enable flag at the head of the connectivity block.
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 2772 + 1), DEFAULT_BT_DEVICE_NAME);
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 2772 + 22), "4826");
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 2772 + 32 + 1), DEFAULT_APN_HOST);
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 2772 + 128 + 38),
                 DEFAULT_TELEMETRY_SERVER_HOST);
    // First byte of the 256-byte tail block; 3040 + 256 gives the record's 3296 bytes.
    EXPECT_EQ(b[3040], 0);
    // 3296 bytes: 13 pages, and nothing written past the record's last page.
    EXPECT_EQ(fake::flashPagesWritten(), 13);
    EXPECT_EQ(*fake::flashAt(FLASH_CONFIG_ADDRESS + 13 * 256), 0xFF);
}

TEST_F(LoggerConfigTest, FactoryDefaultsOfEveryChannel) {
    ASSERT_EQ(flash_default_logger_config(), 0);
    const LoggerConfig *c = getWorkingLoggerConfig();
    EXPECT_EQ(c->TwpVersionInfo.major, 2u);
    EXPECT_EQ(c->TwpVersionInfo.minor, 8u);
    EXPECT_EQ(c->TwpVersionInfo.bugfix, 2u);
    EXPECT_EQ(c->PWMClockFrequency, 20000);

    expectChannel(c->TimeConfigs[0].cfg, "Interval", "ms", 0, 0, 200, 0, 1);
    expectChannel(c->TimeConfigs[1].cfg, "Utc", "ms", 0, 0, 200, 0, 1);
    EXPECT_EQ(c->TimeConfigs[0].tt, TimeType_Uptime);
    EXPECT_EQ(c->TimeConfigs[1].tt, TimeType_UtcMillis);
    // Entries 0 to 6 are the plain analog inputs, labelled from 1 and disabled with rate 0. Entry
    // 7 is the battery, checked separately because it is enabled and has a wider range.
    for (int i = 0; i < 7; i++) {
        std::string label = "Analog" + std::to_string(i + 1);
        expectChannel(c->ADCConfigs[i].cfg, label.c_str(), "Volts", 0, 5, 0, 2, 0);
    }
    expectChannel(c->ADCConfigs[7].cfg, "Battery", "Volts", 0, 20, 200, 2, 0);
    for (const ADCConfig &a : c->ADCConfigs) {
        EXPECT_EQ(a.linearScaling, 1);
        EXPECT_EQ(a.linearOffset, 0);
        EXPECT_EQ(a.filterAlpha, 1);
        EXPECT_EQ(a.calibration, 1);
        EXPECT_EQ(a.scalingMode, SCALING_MODE_LINEAR);
        // Two samples of the default scaling map: raw 1.25 at index 1 and scaled 5.0 at index 4
        // fit a one-to-one map in steps of 1.25, as 4 * 1.25 = 5.
        EXPECT_EQ(a.scalingMap.rawValues[1], 1.25f);
        EXPECT_EQ(a.scalingMap.scaledValues[4], 5.0f);
    }
    for (int i = 0; i < 4; i++) {
        std::string label = "PWM" + std::to_string(i + 1);
        expectChannel(c->PWMConfigs[i].cfg, label.c_str(), "", 0, 100, 0, 0, 0);
        EXPECT_EQ(c->PWMConfigs[i].outputMode, 1);
        EXPECT_EQ(c->PWMConfigs[i].loggingMode, 1);
        EXPECT_EQ(c->PWMConfigs[i].startupDutyCycle, 50);
        EXPECT_EQ(c->PWMConfigs[i].startupPeriod, 100);
    }
    for (int i = 0; i < 3; i++) {
        std::string label = "GPIO" + std::to_string(i + 1);
        expectChannel(c->GPIOConfigs[i].cfg, label.c_str(), "", 0, 1, 0, 1, 0);
        EXPECT_EQ(c->GPIOConfigs[i].mode, 0);
    }
    expectChannel(c->TimerConfigs[0].cfg, "RPM", "", 0, 10000, 0, 0, 0);
    expectChannel(c->TimerConfigs[1].cfg, "RPM2", "", 0, 1000, 0, 0, 0);
    expectChannel(c->TimerConfigs[2].cfg, "RPM3", "", 0, 1000, 0, 0, 0);
    for (const TimerConfig &t : c->TimerConfigs) {
        EXPECT_EQ(t.slowTimerEnabled, 0);
        EXPECT_EQ(t.mode, 0);
        EXPECT_EQ(t.filterAlpha, 1);
        EXPECT_EQ(t.pulsePerRevolution, 1);
        EXPECT_EQ(t.timerSpeed, 1);
    }
    expectChannel(c->ImuConfigs[0].cfg, "AccelX", "G", -3, 3, 8, 2, 0);
    expectChannel(c->ImuConfigs[1].cfg, "AccelY", "G", -3, 3, 8, 2, 0);
    expectChannel(c->ImuConfigs[2].cfg, "AccelZ", "G", -3, 3, 8, 2, 0);
    expectChannel(c->ImuConfigs[3].cfg, "Yaw", "Deg/Sec", -300, 300, 8, 1, 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(c->ImuConfigs[i].mode, 1);
        // By default each motion channel reads the physical channel of its own index.
        EXPECT_EQ(c->ImuConfigs[i].physicalChannel, i);
        // The f suffix matters: 0.1 has no exact binary form, so a stored float would not equal
        // the double 0.1.
        EXPECT_EQ(c->ImuConfigs[i].filterAlpha, 0.1f);
        EXPECT_EQ(c->ImuConfigs[i].zeroValue, i == 3 ? 1862 : 2048);
    }
    EXPECT_EQ(c->CanConfig.enabled, 1);
    EXPECT_EQ(c->CanConfig.baud[0], 500000);
    EXPECT_EQ(c->OBD2Configs.enabled, 0);
    EXPECT_EQ(c->OBD2Configs.obd2SampleRate, 20);
    EXPECT_EQ(c->OBD2Configs.enabledPids, 0);
    for (int i = 0; i < 20; i++) {
        std::string label = "OBD2 Pid " + std::to_string(i + 1);
        expectChannel(c->OBD2Configs.pids[i].cfg, label.c_str(), "", 0, 0, 0, 0, 0);
        EXPECT_EQ(c->OBD2Configs.pids[i].pid, 0);
    }
    const GPSConfig &g = c->GPSConfigs;
    expectChannel(g.latitude, "Latitude", "Degrees", -180, 180, 20, 6, 0);
    expectChannel(g.longitude, "Longitude", "Degrees", -180, 180, 20, 6, 0);
    expectChannel(g.speed, "Speed", "MPH", 0, 150, 20, 2, 0);
    expectChannel(g.distance, "Distance", "Miles", 0, 0, 20, 3, 0);
    expectChannel(g.altitude, "Altitude", "Feet", 0, 4000, 20, 1, 0);
    expectChannel(g.satellites, "GPSSats", "", 0, 20, 20, 0, 0);
    expectChannel(g.quality, "GPSQual", "", 0, 5, 20, 0, 0);
    expectChannel(g.DOP, "GPSDOP", "", 0, 20, 20, 1, 0);
    const LapConfig &l = c->LapConfigs;
    expectChannel(l.lapCountCfg, "LapCount", "", 0, 0, 20, 0, 0);
    expectChannel(l.lapTimeCfg, "LapTime", "Min", 0, 0, 20, 4, 0);
    expectChannel(l.sectorCfg, "Sector", "", 0, 0, 20, 4, 0);
    expectChannel(l.sectorTimeCfg, "SectorTime", "Min", 0, 0, 20, 4, 0);
    expectChannel(l.predTimeCfg, "PredTime", "Min", 0, 0, 40, 4, 0);
    expectChannel(l.elapsed_time_cfg, "ElapsedTime", "Min", 0, 0, 20, 4, 0);
    expectChannel(l.current_lap_cfg, "CurrentLap", "", 0, 0, 20, 0, 0);

    EXPECT_EQ(c->TrackConfigs.radius, 0.0001f);
    EXPECT_EQ(c->TrackConfigs.auto_detect, 1);
    EXPECT_EQ(c->TrackConfigs.track.trackId, 0);
    EXPECT_EQ(c->TrackConfigs.track.track_type, TRACK_TYPE_CIRCUIT);
    // Reads the last sector to show that the zeroes reach the end of the array.
    EXPECT_EQ(c->TrackConfigs.track.allSectors[19].longitude, 0);

    const ConnectivityConfig &n = c->ConnectivityConfigs;
    EXPECT_EQ(n.bluetoothConfig.btEnabled, 1);
    EXPECT_STREQ(n.bluetoothConfig.deviceName, "TrackwrightPro");
    EXPECT_STREQ(n.bluetoothConfig.passcode, "4826");
    EXPECT_EQ(n.bluetoothConfig.baudRate, 115200u);
    EXPECT_EQ(n.cellularConfig.cellEnabled, 0);
    EXPECT_STREQ(n.cellularConfig.apnUser, "");
    EXPECT_STREQ(n.cellularConfig.apnPass, "");
    EXPECT_LE(strlen(DEFAULT_APN_HOST), 30u);
    // Checks the default text itself: with at most 100 characters, index 100 is left for the
    // terminator.
    EXPECT_LE(strlen(DEFAULT_TELEMETRY_SERVER_HOST), 100u);
    EXPECT_EQ(n.telemetryConfig.backgroundStreaming, 1);
    EXPECT_STREQ(n.telemetryConfig.telemetryDeviceId, "");

    // The channels with a nonzero rate: 2 time, 1 battery, 4 motion, 8 GPS and 7 lap channels make
    // 22.
    EXPECT_EQ(get_enabled_channel_count(c), 22u);
    // The whole log is compared, so an extra message while writing the defaults would fail too.
    EXPECT_EQ(fake::logJoined(), "flashing default config: win\r\n");
}

TEST_F(LoggerConfigTest, DefaultsZeroPaddingButKeepReservedBytes) {
    LoggerConfig *w = getWorkingLoggerConfig();
    // Presets every byte to a value that is not zero, so a byte the defaults leave untouched can
    // be told from one they clear.
    memset(w, 0x5C, sizeof(*w));
    ASSERT_EQ(flash_default_logger_config(), 0);
    EXPECT_EQ(w->padding1[0], 0x5C);
    EXPECT_EQ(w->padding1[1], 0x5C);
    // Of the tail block only the first byte is cleared; from index 1 on, the old contents survive
    // and go to flash with the rest of the record.
    EXPECT_EQ(w->padding_data[0], 0);
    EXPECT_EQ(w->padding_data[1], 0x5C);
    EXPECT_EQ(w->padding_data[255], 0x5C);
    EXPECT_EQ(w->ADCConfigs[0].padding[2], 0);
    EXPECT_EQ(w->ConnectivityConfigs.cellularConfig.padding[1], 0);
    // Text fields are zero beyond their text.
    EXPECT_EQ(w->ADCConfigs[0].cfg.label[11], 0);
    EXPECT_EQ(w->ConnectivityConfigs.telemetryConfig.telemetryServerHost[100], 0);
}

// One image found in flash at start-up. With fill at 0 or above, the version numbers are ignored
// because the fill byte covers them; with -1 they are patched into a valid defaults image.
struct StoredImage {
    const char *name;
    int fill;  // byte filling the whole region, or -1 for a defaults image
    uint32_t major, minor, bugfix;
    // Whether start-up is expected to replace the image with the factory defaults.
    bool restored;
};

// Deriving from the fixture gives every parameter its own erased flash and empty log.
class VersionRuleTest : public LoggerConfigTest,
                        public ::testing::WithParamInterface<StoredImage> {};

TEST_P(VersionRuleTest, StartUpKeepsOnlyThisMajorAndMinorVersion) {
    const StoredImage &p = GetParam();
    if (p.fill >= 0) {
        fake::flashFill(FLASH_CONFIG_ADDRESS, LOGGER_CONFIG_SIZE, static_cast<uint8_t>(p.fill));
    } else {
        ASSERT_EQ(flash_default_logger_config(), 0);
        // Patches the flash, not the working copy, so the values can reach the working copy only
        // if start-up loads the stored image.
        saved()->TwpVersionInfo = {p.major, p.minor, p.bugfix};
        // The label marks a user's setting: it survives when the image is kept and returns to
        // "Analog1" when it is replaced.
        setTextField(saved()->ADCConfigs[0].cfg.label, "Oil", DEFAULT_LABEL_LENGTH);
    }
    // Drops the message the set-up write logged, so the checks below see start-up's messages
    // alone.
    fake::logClear();
    // Without this the working copy would still hold the defaults from the set-up write and could
    // match even if nothing was loaded.
    memset(getWorkingLoggerConfig(), 0, sizeof(LoggerConfig));

    initialize_logger_config();

    const LoggerConfig *w = getWorkingLoggerConfig();
    if (p.restored) {
        EXPECT_EQ(fake::logJoined(),
                  "major/minor version changed\r\nflashing default config: win\r\n");
        EXPECT_STREQ(w->ADCConfigs[0].cfg.label, "Analog1");
        EXPECT_EQ(w->TwpVersionInfo.bugfix, 2u);
    } else {
        EXPECT_EQ(fake::logJoined(), "");
        EXPECT_STREQ(w->ADCConfigs[0].cfg.label, "Oil");
        // A kept image also keeps its own bugfix number: 2.8.7 still reads 7 and is not raised to
        // 2.
        EXPECT_EQ(w->TwpVersionInfo.bugfix, p.bugfix);
        EXPECT_EQ(fake::flashWriteCount(), 1);  // only the set-up write
    }
    // Holds on both paths: after start-up, memory and flash agree over the whole record.
    EXPECT_EQ(memcmp(w, saved(), LOGGER_CONFIG_SIZE), 0);
}

// The names become part of the test names, where googletest accepts only letters, digits and
// underscores, hence v2_8_0. The filled images read as versions such as 0xFFFFFFFF or 0x37373737,
// which match neither number.
INSTANTIATE_TEST_SUITE_P(Images, VersionRuleTest,
                         ::testing::Values(StoredImage{"erased", 0xFF, 0, 0, 0, true},
                                           StoredImage{"zeroed", 0x00, 0, 0, 0, true},
                                           StoredImage{"garbage", 0x37, 0, 0, 0, true},
                                           StoredImage{"v2_8_0", -1, 2, 8, 0, false},
                                           StoredImage{"v2_8_7", -1, 2, 8, 7, false},
                                           StoredImage{"v2_7_2", -1, 2, 7, 2, true},
                                           StoredImage{"v3_8_2", -1, 3, 8, 2, true},
                                           StoredImage{"v1_8_2", -1, 1, 8, 2, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoggerConfigTest, FailedDefaultsAtStartUpRunOnTheDefaultsNotOnTheErasedImage) {
    // The first page holds the version, so the erased image fails the version check and the
    // attempt to write the defaults then fails as well.
    fake::flashFailPageAt(FLASH_CONFIG_ADDRESS);
    initialize_logger_config();
    EXPECT_EQ(fake::logJoined(),
              "major/minor version changed\r\nflashing default config: fail\r\n");
    const LoggerConfig *w = getWorkingLoggerConfig();
    // The version in memory is the current one although the flash page is erased, so the working
    // copy came from the defaults and not from a reload of the flash.
    EXPECT_FALSE(versionChanged(&w->TwpVersionInfo));
    EXPECT_STREQ(w->ADCConfigs[7].cfg.label, "Battery");
    EXPECT_EQ(get_enabled_channel_count(w), 22u);
}

// Simulates a save that stops partway, leaving new pages before the failure, one erased page, and
// old pages after it. The four edits are spread over the pages so that each outcome can be seen at
// the next start.
TEST_F(LoggerConfigTest, SaveFailingMidRecordKeepsWholeFieldsAndNamesTheFactoryOnes) {
    ASSERT_EQ(flash_default_logger_config(), 0);
    LoggerConfig *w = getWorkingLoggerConfig();
    setTextField(w->ADCConfigs[0].cfg.label, "Oil", DEFAULT_LABEL_LENGTH);          // page 0
    w->GPSConfigs.speed.sampleRate = SAMPLE_50Hz;                                   // page 8
    w->OBD2Configs.enabledPids = 3;                                                 // page 5
    // Entry 6 begins at 1392 + 4 + 6 * 36 = 1612, inside the failing page.
    setTextField(w->OBD2Configs.pids[6].cfg.label, "Boost", DEFAULT_LABEL_LENGTH);  // page 6
    // Page 6 (bytes 1536-1791) fails and is left erased; the pages after it keep
    // the old image.
    fake::flashFailPageAt(FLASH_CONFIG_ADDRESS + 6 * 256);
    EXPECT_EQ(flashLoggerConfig(), -1);

    // Next start: the version on page 0 is this firmware's, so the image is used,
    // but what lay on the erased page is no value a setter stores.
    fake::logClear();
    // Clears the edits from memory, so what is read below must come from flash.
    memset(w, 0, sizeof(*w));
    initialize_logger_config();
    EXPECT_STREQ(w->ADCConfigs[0].cfg.label, "Oil");
    // The count lies on page 5, written before the failure, so the new value is kept.
    EXPECT_EQ(w->OBD2Configs.enabledPids, 3);
    // The edit to 50 Hz was lost because the write stopped before page 8, so the rate from the
    // earlier defaults write remains.
    EXPECT_EQ(w->GPSConfigs.speed.sampleRate, SAMPLE_10Hz);
    // PID entries 4 to 10 lay on the erased page: each field has its factory value.
    const PidConfig &pid = w->OBD2Configs.pids[6];
    EXPECT_STREQ(pid.cfg.label, "OBD2 Pid 7");
    EXPECT_STREQ(pid.cfg.units, "");
    EXPECT_EQ(pid.cfg.sampleRate, SAMPLE_DISABLED);
    EXPECT_EQ(pid.cfg.min, 0.0f);
    const std::string log = fake::logJoined();
    EXPECT_NE(log.find("config: factory value for OBD2Configs.pids[4].cfg.label\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("config: fields set to their factory value: "), std::string::npos) << log;
    // The repair must stay on the damaged page: no analog channel may be reported as reset.
    EXPECT_EQ(log.find("ADCConfigs"), std::string::npos) << log;
}

TEST_F(LoggerConfigTest, ErasedPidCountGetsItsFactoryValue) {
    ASSERT_EQ(flash_default_logger_config(), 0);
    // 0xFFFF is what a 16-bit count reads as on an erased page.
    saved()->OBD2Configs.enabledPids = 0xFFFF;
    // Gives every entry a rate, so each would be counted if the number of entries allowed it.
    for (PidConfig &p : saved()->OBD2Configs.pids) {
        p.cfg.sampleRate = SAMPLE_10Hz;
    }
    fake::logClear();
    initialize_logger_config();
    EXPECT_EQ(getWorkingLoggerConfig()->OBD2Configs.enabledPids, 0);
    EXPECT_NE(fake::logJoined().find("config: factory value for OBD2Configs.enabledPids\r\n"),
              std::string::npos)
        << fake::logJoined();
    LoggerConfig copy = *getWorkingLoggerConfig();
    // Set in a copy, since start-up would have replaced it. The counter has to stop at the 20
    // entries that exist, giving 22 + 20 and not reading past the array.
    copy.OBD2Configs.enabledPids = 5000;
    EXPECT_EQ(get_enabled_channel_count(&copy), 22u + 20u);
}

// Each field a setter limits, set to a value no setter stores, gets its factory
// value and is named; what a setter can store is kept as it is.
TEST_F(LoggerConfigTest, EachFieldOutOfItsRangeGetsItsFactoryValueAndIsNamed) {
    // One damaged field: the name expected in the log, the change made to the stored image, and
    // the check that the factory value came back.
    struct Case {
        const char *field;
        std::function<void(LoggerConfig *)> damage;
        std::function<bool(const LoggerConfig &)> factory;
    };
    // NaN compares false with everything, so a check written as "below min or above max" would let
    // it through. The lambdas capture it by value.
    const float nan = __builtin_nanf("");
    // Each entry damages a single field, because the loop expects exactly one repair. The factory
    // value comes back, not the nearest legal one: a clock of 5 becomes 20000, whereas
    // filterPwmClockFrequency would raise it to 10.
    const Case cases[] = {
        {"PWMClockFrequency", [](LoggerConfig *c) { c->PWMClockFrequency = 5; },
         [](const LoggerConfig &c) { return c.PWMClockFrequency == 20000; }},
        {"TimeConfigs[1].tt", [](LoggerConfig *c) { c->TimeConfigs[1].tt = TimeType(7); },
         [](const LoggerConfig &c) { return c.TimeConfigs[1].tt == TimeType_UtcMillis; }},
        {"ADCConfigs[2].cfg.sampleRate",
         [](LoggerConfig *c) { c->ADCConfigs[2].cfg.sampleRate = 0xFFFF; },
         [](const LoggerConfig &c) { return c.ADCConfigs[2].cfg.sampleRate == SAMPLE_DISABLED; }},
        {"ADCConfigs[7].cfg.max", [nan](LoggerConfig *c) { c->ADCConfigs[7].cfg.max = nan; },
         [](const LoggerConfig &c) { return c.ADCConfigs[7].cfg.max == 20; }},
        {"ADCConfigs[0].cfg.label",
         [](LoggerConfig *c) { memset(c->ADCConfigs[0].cfg.label, 'x', DEFAULT_LABEL_LENGTH); },
         [](const LoggerConfig &c) { return strcmp(c.ADCConfigs[0].cfg.label, "Analog1") == 0; }},
        {"ADCConfigs[3].scalingMode", [](LoggerConfig *c) { c->ADCConfigs[3].scalingMode = 9; },
         [](const LoggerConfig &c) { return c.ADCConfigs[3].scalingMode == SCALING_MODE_LINEAR; }},
        {"PWMConfigs[1].startupDutyCycle",
         [](LoggerConfig *c) { c->PWMConfigs[1].startupDutyCycle = 0; },
         [](const LoggerConfig &c) { return c.PWMConfigs[1].startupDutyCycle == 50; }},
        {"GPIOConfigs[2].mode", [](LoggerConfig *c) { c->GPIOConfigs[2].mode = 0xFF; },
         [](const LoggerConfig &c) { return c.GPIOConfigs[2].mode == CONFIG_GPIO_IN; }},
        {"TimerConfigs[0].pulsePerRevolution",
         [](LoggerConfig *c) { c->TimerConfigs[0].pulsePerRevolution = 0; },
         [](const LoggerConfig &c) { return c.TimerConfigs[0].pulsePerRevolution == 1; }},
        {"ImuConfigs[3].physicalChannel",
         [](LoggerConfig *c) { c->ImuConfigs[3].physicalChannel = 4; },
         [](const LoggerConfig &c) { return c.ImuConfigs[3].physicalChannel == 3; }},
        {"CanConfig.baud", [](LoggerConfig *c) { c->CanConfig.baud[0] = -1; },
         [](const LoggerConfig &c) { return c.CanConfig.baud[0] == 500000; }},
        {"GPSConfigs.speed.flags", [](LoggerConfig *c) { c->GPSConfigs.speed.flags = 0x80; },
         [](const LoggerConfig &c) { return c.GPSConfigs.speed.flags == 0; }},
        {"LapConfigs.predTimeCfg.sampleRate",
         [](LoggerConfig *c) { c->LapConfigs.predTimeCfg.sampleRate = 3; },
         [](const LoggerConfig &c) { return c.LapConfigs.predTimeCfg.sampleRate == SAMPLE_5Hz; }},
        {"TrackConfigs.auto_detect", [](LoggerConfig *c) { c->TrackConfigs.auto_detect = 2; },
         [](const LoggerConfig &c) { return c.TrackConfigs.auto_detect == 1; }},
        {"TrackConfigs.track",
         [nan](LoggerConfig *c) { c->TrackConfigs.track.circuit.sectors[4].latitude = nan; },
         [](const LoggerConfig &c) {
             // One bad coordinate is reported under the name of the whole track, not of the
             // sector.
             return c.TrackConfigs.track.circuit.sectors[4].latitude == 0;
         }},
        {"ConnectivityConfigs.bluetoothConfig.btEnabled",
         [](LoggerConfig *c) { c->ConnectivityConfigs.bluetoothConfig.btEnabled = 255; },
         [](const LoggerConfig &c) {
             return c.ConnectivityConfigs.bluetoothConfig.btEnabled == 1;
         }},
        {"ConnectivityConfigs.bluetoothConfig.baudRate",
         [](LoggerConfig *c) { c->ConnectivityConfigs.bluetoothConfig.baudRate = 0xFFFFFFFF; },
         [](const LoggerConfig &c) {
             return c.ConnectivityConfigs.bluetoothConfig.baudRate == DEFAULT_BT_BAUD;
         }},
        {"ConnectivityConfigs.telemetryConfig.telemetryServerHost",
         [](LoggerConfig *c) {
             // Fills the field to its last byte, leaving no terminator, so the text has no end
             // inside the field.
             memset(c->ConnectivityConfigs.telemetryConfig.telemetryServerHost, 'h',
                    TELEMETRY_SERVER_HOST_LENGTH);
         },
         [](const LoggerConfig &c) {
             return strcmp(c.ConnectivityConfigs.telemetryConfig.telemetryServerHost,
                           DEFAULT_TELEMETRY_SERVER_HOST) == 0;
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.field);
        // Rewrites a clean image on every pass, so damage from one case cannot carry into the
        // next.
        ASSERT_EQ(flash_default_logger_config(), 0);
        // A value a setter can store, elsewhere in the record, stays.
        saved()->ADCConfigs[5].cfg.precision = 200;
        saved()->CanConfig.baud[0] = 250000;
        // Runs after the neighbouring values are set; otherwise the CanConfig.baud case would have
        // its damage overwritten by 250000.
        k.damage(saved());
        fake::logClear();
        initialize_logger_config();
        const LoggerConfig &w = *getWorkingLoggerConfig();
        EXPECT_TRUE(k.factory(w));
        EXPECT_EQ(w.ADCConfigs[5].cfg.precision, 200);
        // Matching the full log proves that the named field was repaired and that no other field
        // was.
        EXPECT_EQ(fake::logJoined(), std::string("config: factory value for ") + k.field +
                                         "\r\nconfig: fields set to their factory value: 1\r\n");
        // In the baud case this neighbour is itself the damaged field and returns to 500000, so
        // the check is skipped.
        if (strcmp(k.field, "CanConfig.baud") != 0) {
            EXPECT_EQ(w.CanConfig.baud[0], 250000);
        }
    }
    // The factory image itself passes without a word.
    ASSERT_EQ(flash_default_logger_config(), 0);
    fake::logClear();
    initialize_logger_config();
    EXPECT_EQ(fake::logJoined(), "");
}

// A failed save must not cost the user the settings in memory, so the same edit can be saved again
// once the flash works.
TEST_F(LoggerConfigTest, FlashKeepsTheWorkingCopyWhateverTheResult) {
    ASSERT_EQ(flash_default_logger_config(), 0);
    LoggerConfig *w = getWorkingLoggerConfig();
    w->PWMClockFrequency = 1000;
    fake::flashFailPageAt(FLASH_CONFIG_ADDRESS);
    EXPECT_EQ(flashLoggerConfig(), -1);
    EXPECT_EQ(w->PWMClockFrequency, 1000);
    // Address 0 turns the failure off, and the second save then stores the edit made before the
    // first.
    fake::flashFailPageAt(0);
    EXPECT_EQ(flashLoggerConfig(), 0);
    EXPECT_EQ(saved()->PWMClockFrequency, 1000);
}

// Tries each accessor at its last valid index and one past it, and two of them with a negative
// index. Valid results must point into the working copy itself, so that edits through them take
// effect there.
TEST_F(LoggerConfigTest, ChannelAccessorsRejectIndexesOutOfRange) {
    LoggerConfig *w = getWorkingLoggerConfig();
    ASSERT_EQ(flash_default_logger_config(), 0);
    EXPECT_EQ(getADCConfigChannel(7), &w->ADCConfigs[7]);
    EXPECT_STREQ(getADCConfigChannel(7)->cfg.label, "Battery");
    EXPECT_EQ(getADCConfigChannel(8), nullptr);
    EXPECT_EQ(getADCConfigChannel(-1), nullptr);
    EXPECT_EQ(getPwmConfigChannel(3), &w->PWMConfigs[3]);
    EXPECT_EQ(getPwmConfigChannel(4), nullptr);
    EXPECT_EQ(getTimerConfigChannel(2), &w->TimerConfigs[2]);
    EXPECT_EQ(getTimerConfigChannel(3), nullptr);
    EXPECT_EQ(getImuConfigChannel(3), &w->ImuConfigs[3]);
    EXPECT_EQ(getImuConfigChannel(4), nullptr);
    EXPECT_EQ(getImuConfigChannel(-2), nullptr);
    EXPECT_EQ(getGpioConfigChannel(2), &w->GPIOConfigs[2]);
    EXPECT_EQ(getGpioConfigChannel(3), nullptr);
    EXPECT_EQ(getWorkingLoggerConfig(), w);
}

TEST_F(LoggerConfigTest, ChannelCountFollowsEveryFamily) {
    ASSERT_EQ(flash_default_logger_config(), 0);
    // Works on a copy, so the shared working configuration keeps its defaults.
    LoggerConfig c = *getWorkingLoggerConfig();
    c.ADCConfigs[0].cfg.sampleRate = SAMPLE_10Hz;
    c.PWMConfigs[3].cfg.sampleRate = SAMPLE_1Hz;
    c.GPIOConfigs[1].cfg.sampleRate = SAMPLE_1Hz;
    c.TimerConfigs[0].cfg.sampleRate = SAMPLE_50Hz;
    c.TimeConfigs[1].cfg.sampleRate = SAMPLE_DISABLED;
    c.GPSConfigs.DOP.sampleRate = SAMPLE_DISABLED;
    c.LapConfigs.current_lap_cfg.sampleRate = SAMPLE_DISABLED;
    // Only the first enabledPids entries count.
    c.OBD2Configs.pids[0].cfg.sampleRate = SAMPLE_10Hz;
    c.OBD2Configs.pids[1].cfg.sampleRate = SAMPLE_DISABLED;
    c.OBD2Configs.pids[2].cfg.sampleRate = SAMPLE_10Hz;
    // With entries on, off, on, a limit of 2 counts one PID and a limit of 3 counts two.
    c.OBD2Configs.enabledPids = 2;
    // From the 22 defaults, four channels were switched on, three switched off, and one PID
    // counts: 24.
    EXPECT_EQ(get_enabled_channel_count(&c), 22u + 4 - 3 + 1);
    c.OBD2Configs.enabledPids = 3;
    EXPECT_EQ(get_enabled_channel_count(&c), 22u + 4 - 3 + 2);
    // Virtual channels with a rate join the record.
    fake::setVirtualChannelRates({SAMPLE_10Hz, SAMPLE_DISABLED, SAMPLE_1Hz});
    // Of the three virtual channels the disabled one is not counted, which adds 2.
    EXPECT_EQ(get_enabled_channel_count(&c), 22u + 4 - 3 + 2 + 2);
    // The list outlives the test and SetUp does not clear it, so leaving it filled would raise the
    // counts in later tests.
    fake::setVirtualChannelRates({});
}

TEST(TextFields, NumberedLabelsAndBoundedCopies) {
    char buf[16];
    sPrintStrInt(buf, "Analog", 7);
    EXPECT_STREQ(buf, "Analog7");
    sPrintStrInt(buf, "OBD2 Pid ", 20);
    EXPECT_STREQ(buf, "OBD2 Pid 20");

    char field[5];
    // Starts without a terminator, so the checks pass only if setTextField writes one.
    memset(field, 'x', sizeof(field));
    // The size includes the terminator: five bytes keep four characters, and "123456" becomes
    // "1234".
    setTextField(field, "123456", sizeof(field));
    EXPECT_STREQ(field, "1234");
    setTextField(field, "ab", sizeof(field));
    EXPECT_STREQ(field, "ab");
    // A null text counts as empty and clears the field.
    setTextField(field, nullptr, sizeof(field));
    EXPECT_STREQ(field, "");
}

TEST(VersionRule, OnlyMajorAndMinorAreCompared) {
    VersionInfo v = {2, 8, 0};
    EXPECT_FALSE(versionChanged(&v));
    // Even an absurd bugfix number does not count as a change.
    v = {2, 8, 0xFFFFFFFF};
    EXPECT_FALSE(versionChanged(&v));
    v = {2, 9, 2};
    EXPECT_TRUE(versionChanged(&v));
    v = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_TRUE(versionChanged(&v));
    // With no version to compare, the answer is "changed", the side that leads start-up to restore
    // the defaults.
    EXPECT_TRUE(versionChanged(nullptr));
}

// One input and expected output of a filter. The common int signature lets filters with different
// parameter types share a table.
struct FilterCase {
    const char *rule;
    int (*apply)(int);
    int input;
    int expected;
};

// These small adapters make the narrowing to the filter's own parameter type explicit. The table's
// inputs for them fit that type, so the casts lose nothing.
int scaling(int v) {
    return filterAnalogScalingMode(static_cast<uint8_t>(v));
}
int bgStream(int v) {
    return filterBgStreamingMode(static_cast<uint8_t>(v));
}
int gpioMode(int v) {
    return filterGpioMode(v);
}
int pwmOut(int v) {
    return filterPwmOutputMode(v);
}
int pwmLog(int v) {
    return filterPwmLoggingMode(v);
}
int ppr(int v) {
    return filterPulsePerRevolution(static_cast<uint8_t>(v));
}
int divider(int v) {
    return filterTimerDivider(static_cast<uint16_t>(v));
}
int timerMode(int v) {
    return filterTimerMode(v);
}
int imuChannel(int v) {
    return filterImuChannel(v);
}
int imuMode(int v) {
    return filterImuMode(v);
}
int duty(int v) {
    return filterPwmDutyCycle(v);
}
int period(int v) {
    return filterPwmPeriod(v);
}
int clockFreq(int v) {
    return filterPwmClockFrequency(static_cast<uint16_t>(v));
}

// Covers accepted values, the edges, and values outside. Two kinds of rule appear: mode filters
// fall back to one fixed choice, such as 1 for a timer mode of 4 or -1, while duty, period and
// clock clamp to the nearer limit, so a duty of 101 gives 100 and 0 gives 1.
const FilterCase kFilterCases[] = {
    {"scaling", scaling, 0, 0},
    {"scaling", scaling, 1, 1},
    {"scaling", scaling, 2, 2},
    {"scaling", scaling, 3, 0},
    {"scaling", scaling, 255, 0},
    {"bgStream", bgStream, 0, 0},
    {"bgStream", bgStream, 1, 1},
    {"bgStream", bgStream, 7, 1},
    {"gpioMode", gpioMode, 1, 1},
    {"gpioMode", gpioMode, 0, 0},
    {"gpioMode", gpioMode, 2, 0},
    {"gpioMode", gpioMode, -1, 0},
    {"pwmOut", pwmOut, 0, 0},
    {"pwmOut", pwmOut, 1, 1},
    {"pwmOut", pwmOut, -5, 1},
    {"pwmLog", pwmLog, 0, 0},
    {"pwmLog", pwmLog, 1, 1},
    {"pwmLog", pwmLog, 2, 2},
    {"pwmLog", pwmLog, 9, 2},
    {"pwmLog", pwmLog, -1, 2},
    {"ppr", ppr, 0, 1},
    {"ppr", ppr, 1, 1},
    {"ppr", ppr, 200, 200},
    {"divider", divider, 0, 0},
    {"divider", divider, 1, 1},
    {"divider", divider, 2, 2},
    {"divider", divider, 60000, 2},
    {"timerMode", timerMode, 0, 0},
    {"timerMode", timerMode, 1, 1},
    {"timerMode", timerMode, 2, 2},
    {"timerMode", timerMode, 3, 3},
    {"timerMode", timerMode, 4, 1},
    {"timerMode", timerMode, -1, 1},
    {"imuChannel", imuChannel, 0, 0},
    {"imuChannel", imuChannel, 3, 3},
    {"imuChannel", imuChannel, 7, 3},
    {"imuChannel", imuChannel, -1, 3},
    {"imuMode", imuMode, 0, 0},
    {"imuMode", imuMode, 2, 2},
    {"imuMode", imuMode, 1, 1},
    {"imuMode", imuMode, 5, 1},
    {"duty", duty, 0, 1},
    {"duty", duty, -40, 1},
    {"duty", duty, 1, 1},
    {"duty", duty, 100, 100},
    {"duty", duty, 101, 100},
    {"period", period, 0, 1},
    {"period", period, 2000, 2000},
    {"period", period, 2001, 2000},
    {"period", period, -1, 1},
    {"period", period, 70000, 2000},
    {"clockFreq", clockFreq, 9, 10},
    {"clockFreq", clockFreq, 0, 10},
    {"clockFreq", clockFreq, 10, 10},
    {"clockFreq", clockFreq, 65000, 65000},
    {"clockFreq", clockFreq, 65001, 65000},
    {"clockFreq", clockFreq, 65535, 65000},
};

TEST(ValueRules, EveryRuleMapsItsInputs) {
    for (const FilterCase &c : kFilterCases) {
        // Uses EXPECT so one wrong row does not hide the rest, and prints the rule with its input
        // because the rows share this line.
        EXPECT_EQ(c.apply(c.input), c.expected) << c.rule << "(" << c.input << ")";
    }
}

}  // namespace
