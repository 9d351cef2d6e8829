/*
 * Checks how logging rates are coded, compared and reduced to one rate for the whole system. A
 * rate is held as 200 divided by its hertz, so a smaller code is faster, while 0 means disabled
 * and ranks below every real rate. The system tests write the factory configuration, then edit a
 * private copy of it, whereas the connectivity limit is read from the shared working
 * configuration.
 */
#include <gtest/gtest.h>

#include "channelFamilies.h"
#include "configStore.h"
#include "config_fakes.h"
#include "loggerConfig.h"
#include "sampleRate.h"

namespace {

TEST(SampleRates, EncodeAndDecodeOnlyTheSevenRates) {
    const int hz[] = {200, 100, 50, 25, 10, 5, 1};
    const int codes[] = {1, 2, 4, 8, 20, 40, 200};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(encodeSampleRate(hz[i]), codes[i]) << hz[i];
        EXPECT_EQ(decodeSampleRate(codes[i]), hz[i]) << codes[i];
    }
    // 20 Hz would divide evenly into a code of 10 and still gives 0: being a divisor of 200 is not
    // enough.
    for (int unsupported : {0, 20, 30, 3, -1, 400, 201}) {
        EXPECT_EQ(encodeSampleRate(unsupported), 0) << unsupported;
    }
    for (int unknown : {0, 3, 5, 100, -4, 65535}) {
        EXPECT_EQ(decodeSampleRate(unknown), 0) << unknown;
    }
}

TEST(SampleRates, ComparisonTreatsZeroAsSlowest) {
    struct Case {
        int contender, champ;
        bool higher;
        int faster;
    };
    // A plain less-than on the codes would let 0 beat 4, which {0, 4} rules out. Equal codes do
    // not count as higher.
    const Case cases[] = {
        {4, 4, false, 4},  {4, 0, true, 4},    {0, 4, false, 4},  {0, 0, false, 0},
        {1, 200, true, 1}, {200, 1, false, 1}, {20, 8, false, 8}, {8, 20, true, 8},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isHigherSampleRate(c.contender, c.champ), c.higher)
            << c.contender << " vs " << c.champ;
        EXPECT_EQ(getHigherSampleRate(c.contender, c.champ), c.faster)
            << c.contender << " vs " << c.champ;
    }
}

class SystemRatesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::flashErase();
        fake::logClear();
        ASSERT_EQ(flash_default_logger_config(), 0);
        config = *getWorkingLoggerConfig();
    }
    // The flag is set in the shared working configuration, which outlives the fixture's copy.
    void TearDown() override {
        getWorkingLoggerConfig()->ConnectivityConfigs.cellularConfig.cellEnabled = 0;
    }
    LoggerConfig config;
};

TEST_F(SystemRatesTest, FactoryConfigurationRunsAtTheImuRate) {
    EXPECT_EQ(getHighestSampleRate(&config), SAMPLE_25Hz);
    EXPECT_EQ(getHigherSampleRate(SAMPLE_50Hz, getHighestSampleRate(&config)), SAMPLE_50Hz);
    EXPECT_EQ(getConnectivitySampleRateLimit(), SAMPLE_50Hz);
    getWorkingLoggerConfig()->ConnectivityConfigs.cellularConfig.cellEnabled = 1;
    EXPECT_EQ(getConnectivitySampleRateLimit(), SAMPLE_10Hz);
}

// Families are switched off from the fastest down, so the result falls through 10, 5 and 1 Hz to 0
// and exposes the next one each time. They then return at rising rates, so each newcomer has to
// become the maximum by itself.
TEST_F(SystemRatesTest, TimeObd2AndDisabledChannelsDoNotSetTheLoggingRate) {
    for (ImuConfig &c : config.ImuConfigs) {
        c.cfg.sampleRate = SAMPLE_DISABLED;
    }
    EXPECT_EQ(getHighestSampleRate(&config), SAMPLE_10Hz);  // GPS and lap
    for (auto m : kGpsChannels) {
        (config.GPSConfigs.*m).sampleRate = SAMPLE_DISABLED;
    }
    for (auto m : kLapChannels) {
        if (m != &LapConfig::predTimeCfg) {
            (config.LapConfigs.*m).sampleRate = SAMPLE_DISABLED;
        }
    }
    EXPECT_EQ(getHighestSampleRate(&config), SAMPLE_5Hz);  // predicted time
    config.LapConfigs.predTimeCfg.sampleRate = SAMPLE_DISABLED;
    EXPECT_EQ(getHighestSampleRate(&config), SAMPLE_1Hz);  // battery
    config.ADCConfigs[7].cfg.sampleRate = SAMPLE_DISABLED;
    // Both are faster than anything still enabled, so counting either would make the result
    // nonzero.
    config.TimeConfigs[0].cfg.sampleRate = SAMPLE_200Hz;
    config.OBD2Configs.enabledPids = 1;
    config.OBD2Configs.pids[0].cfg.sampleRate = SAMPLE_100Hz;
    EXPECT_EQ(getHighestSampleRate(&config), 0);
    // Each remaining family takes part.
    config.LapConfigs.current_lap_cfg.sampleRate = SAMPLE_10Hz;
    EXPECT_EQ(getHighestSampleRate(&config), SAMPLE_10Hz);
    config.GPSConfigs.DOP.sampleRate = SAMPLE_50Hz;
    EXPECT_EQ(getHighestSampleRate(&config), SAMPLE_50Hz);
    config.TimerConfigs[2].cfg.sampleRate = SAMPLE_100Hz;
    EXPECT_EQ(getHighestSampleRate(&config), SAMPLE_100Hz);
    config.GPIOConfigs[0].cfg.sampleRate = SAMPLE_200Hz;
    EXPECT_EQ(getHighestSampleRate(&config), SAMPLE_200Hz);
}

}  // namespace
