// The accelerometer through the chip model on the SPI bus: the chip's commands
// and 12-bit results, the logical channels' scaling, the zero calibration, and a
// chip driven at the wrong bus settings.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "configStore.h"
#include "flash_board.h"
#include "imu.h"
#include "imu_board.h"
#include "imu_chip.h"
#include "kernel.h"
#include "kernel_test.h"
#include "loggerConfig.h"
#include "spi_board.h"
#include "spi_device.h"

namespace {

const uint64_t kRunUs = 60ull * 1000 * 1000;

class Accelerometer : public ::testing::Test {
  protected:
    void SetUp() override {
        flash_board_open_memory();
        flash_default_logger_config();
        spi_board_reset();
        imu_board_reset();
        imu_board_attach();
    }
    ImuConfig *cfg(int ch) { return &getWorkingLoggerConfig()->ImuConfigs[ch]; }
};

TEST_F(Accelerometer, InitSetsTheBusAndEnablesTheChip) {
    ASSERT_EQ(1, kernel_test_run([] { imu_init(getWorkingLoggerConfig()->ImuConfigs); }, kRunUs));
    const SpiBoardCsSettings s = spi_board_cs_settings(SPI_CS_IMU);
    EXPECT_EQ(48u, s.clockDivider);
    EXPECT_EQ(1, s.cpol);
    EXPECT_EQ(0, s.ncpha);
    EXPECT_EQ(8, s.bitsPerTransfer);
    EXPECT_EQ(1, s.holdCs);
    EXPECT_EQ(0x04, imu_board_control());
    EXPECT_EQ(-1, spi_board_selected()) << "the last byte releases chip select";
}

TEST_F(Accelerometer, ReadsTwelveBitConversionsOfEachChannel) {
    // 0xABC = 2748 on X; 1 g at rest on Z; -0.5 g on Y; 100 deg/s of yaw.
    imu_board_set((2748 - 2048) / 819.0, -0.5, 1.0, 100.0);
    int counts[5] = {};
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         imu_init(getWorkingLoggerConfig()->ImuConfigs);
                         for (int ch = 0; ch < 4; ++ch) {
                             counts[ch] = imu_read(ch);
                         }
                         counts[4] = imu_read(4);
                     },
                     kRunUs));
    EXPECT_EQ(2748, counts[0]);
    EXPECT_EQ(2048 - 409, counts[1]);  // 1638.5 rounds away from zero
    EXPECT_EQ(2867, counts[2]);
    EXPECT_EQ(2331, counts[3]);
    EXPECT_EQ(0, counts[4]) << "no such channel; the chip is not asked";
    EXPECT_EQ(4u, imu_board_conversions());
}

TEST_F(Accelerometer, ChipAtTheWrongBusSettingsAnswersNothing) {
    int count = 0;
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         imu_init(getWorkingLoggerConfig()->ImuConfigs);
                         spi_device_setup_cs(SPI_CS_IMU, 48, 0, 1, 8, 1);  // wrong mode
                         count = imu_chip_read(2);
                     },
                     kRunUs));
    EXPECT_EQ(4095, count);
    EXPECT_EQ(1u, imu_board_refused());
}

struct ValueCase {
    const char *name;
    uint8_t mode;
    uint8_t physical;
    int16_t zero;
    int32_t filtered;
    float value;
};

TEST_F(Accelerometer, LogicalChannelValueByModeAndPhysicalChannel) {
    const ValueCase cases[] = {
        {"normal 1 g", IMU_MODE_NORMAL, 0, 2048, 2867, 1.0f},
        {"inverted", IMU_MODE_INVERTED, 0, 2048, 2867, -1.0f},
        {"disabled", IMU_MODE_DISABLED, 0, 2048, 2867, 0.0f},
        {"mode 5", 5, 0, 2048, 2867, 0.0f},
        {"yaw 100 deg/s", IMU_MODE_NORMAL, 3, 1862, 2331, 100.0f},
        {"below zero", IMU_MODE_NORMAL, 1, 2048, 1229, -1.0f},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.name);
        ImuConfig ic = *cfg(0);
        ic.mode = c.mode;
        ic.physicalChannel = c.physical;
        ic.zeroValue = c.zero;
        g_imu_filter[c.physical].current_value = c.filtered;
        EXPECT_FLOAT_EQ(c.value, imu_read_value(0, &ic));
    }
    // Logical channel 1 mapped to the yaw input uses the yaw's counts per unit.
    cfg(1)->physicalChannel = 3;
    cfg(1)->zeroValue = 1862;
    g_imu_filter[3].current_value = 2331;
    EXPECT_FLOAT_EQ(100.0f, get_imu_sample(1));
    EXPECT_FLOAT_EQ(0.0f, get_imu_sample(4));
}

TEST_F(Accelerometer, CalibrationAtRestStoresZerosAndKeepsGravityOnZ) {
    for (uint8_t zMode : {IMU_MODE_NORMAL, IMU_MODE_INVERTED}) {
        SCOPED_TRACE(zMode);
        SetUp();
        imu_board_set(0.0, 0.0, 1.0, 0.0);
        cfg(2)->mode = zMode;
        for (int c = 0; c < 4; ++c) {
            cfg(c)->filterAlpha = 1.0f;  // the filter follows the chip exactly
        }
        float after[4] = {};
        ASSERT_EQ(1, kernel_test_run(
                         [&] {
                             imu_init(getWorkingLoggerConfig()->ImuConfigs);
                             imu_calibrate_zero();
                             for (int i = 0; i < 100; ++i) {
                                 imu_sample_all();
                             }
                             for (int c = 0; c < 4; ++c) {
                                 after[c] = get_imu_sample(c);
                             }
                         },
                         kRunUs));
        EXPECT_EQ(2048, cfg(0)->zeroValue);
        EXPECT_EQ(2048, cfg(1)->zeroValue);
        EXPECT_EQ(zMode == IMU_MODE_NORMAL ? 2048 : 3686, cfg(2)->zeroValue);
        EXPECT_EQ(1862, cfg(3)->zeroValue);
        EXPECT_NEAR(0.0f, after[0], 1.0f / 819);
        EXPECT_NEAR(0.0f, after[1], 1.0f / 819);
        EXPECT_NEAR(1.0f, after[2], 1.0f / 819);
        EXPECT_NEAR(0.0f, after[3], 1.0f / 4.69f);
    }
}

// With the factory alpha of 0.1 the filter settles a few counts short of the
// chip's value; calibration and later readings settle alike, so the channels
// still read 0 g, 0 g and 1 g.
TEST_F(Accelerometer, CalibrationTakesOutAnOffsetOfTheMounting) {
    imu_board_set(0.1, -0.05, 1.0, 2.0);  // tilted a little, gyro offset
    imu_board_set_noise(0.01, 0.5);
    float after[4] = {};
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         imu_init(getWorkingLoggerConfig()->ImuConfigs);
                         imu_calibrate_zero();
                         for (int i = 0; i < 200; ++i) {
                             imu_sample_all();
                         }
                         for (int c = 0; c < 4; ++c) {
                             after[c] = get_imu_sample(c);
                         }
                     },
                     kRunUs));
    EXPECT_NEAR(0.0f, after[0], 0.01f);
    EXPECT_NEAR(0.0f, after[1], 0.01f);
    EXPECT_NEAR(1.0f, after[2], 0.01f);
    EXPECT_NEAR(0.0f, after[3], 0.5f);
}

// The chip answers from the bus settings as they are at each transaction, also
// after they change back and forth (the chip keeps what it worked out from them).
TEST_F(Accelerometer, ChipFollowsEveryChangeOfTheBusSettings) {
    struct Step {
        const char *what;
        unsigned divider;
        int cpol, ncpha, bits;
        bool reset;  // the bus back to power-on, then master and chip select set up
        bool answers;
    };
    const Step steps[] = {
        {"as the driver sets it", 48, 1, 0, 8, false, true},
        {"wrong clock phase", 48, 1, 1, 8, false, false},
        {"right again", 48, 1, 0, 8, false, true},
        {"clock above 1.1 MHz", 40, 1, 0, 8, false, false},
        {"clock just below", 44, 1, 0, 8, false, true},
        {"16-bit transfers", 48, 1, 0, 16, false, false},
        {"bus reset and set up again", 48, 1, 0, 8, true, true},
        {"wrong polarity after a reset", 48, 0, 0, 8, true, false},
        {"right after a reset", 48, 1, 0, 8, true, true},
    };
    int counts[sizeof(steps) / sizeof(steps[0])] = {};
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         imu_init(getWorkingLoggerConfig()->ImuConfigs);
                         for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
                             const Step &s = steps[i];
                             if (s.reset) {
                                 spi_board_reset();
                                 imu_board_attach();
                                 spi_device_init_master();
                                 spi_device_setup_cs(SPI_CS_IMU, s.divider, s.cpol, s.ncpha,
                                                     s.bits, 1);
                                 spi_device_transfer(SPI_CS_IMU, 0x04, 0);
                                 spi_device_transfer(SPI_CS_IMU, 0x04, 1);
                             } else {
                                 spi_device_setup_cs(SPI_CS_IMU, s.divider, s.cpol, s.ncpha,
                                                     s.bits, 1);
                             }
                             counts[i] = imu_chip_read(2);
                         }
                     },
                     kRunUs));
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        EXPECT_EQ(steps[i].answers ? 2867 : 4095, counts[i]) << steps[i].what;
    }
}

// A motion source that says how long its answer holds is asked once for that
// while; one that does not is asked on every conversion; a new source is asked
// at once. Every conversion reads the motion of its own unit time.
namespace motion_source {
int g_calls = 0;
uint64_t g_holdUs = 0;  // 0: the answer holds for no time
// 0.01 g forward per whole millisecond of unit time, changing on each.
bool stepped(uint64_t unitUs, ImuBoardMotion *m) {
    g_calls++;
    const uint64_t ms = unitUs / 1000;
    m->longitudinal = 0.01 * 9.80665 * double(ms % 50);
    m->lateral = 0;
    m->yawRate = 0;
    if (g_holdUs != 0) {
        m->sameUntilUs = (ms + 1) * 1000;
    }
    return true;
}
bool none(uint64_t, ImuBoardMotion *) {
    g_calls++;
    return false;
}
}  // namespace motion_source

TEST_F(Accelerometer, MotionAskedAgainOnlyWhenTheSourcesAnswerRunsOut) {
    using namespace motion_source;
    for (const uint64_t hold : {0ull, 1ull}) {
        SCOPED_TRACE(hold ? "source says until when" : "source says nothing");
        spi_board_reset();
        imu_board_reset();
        imu_board_attach();
        g_calls = 0;
        g_holdUs = hold;
        imu_board_set_motion_source(stepped);
        std::vector<int> counts, expected;
        int callsInOneMs = 0;
        ASSERT_EQ(1, kernel_test_run(
                         [&] {
                             imu_init(getWorkingLoggerConfig()->ImuConfigs);
                             for (int i = 0; i < 40; ++i) {
                                 // reads 300 us apart: three or four in each millisecond
                                 const uint64_t now = kernel_host_now_us();
                                 counts.push_back(imu_chip_read(0));
                                 expected.push_back(
                                     int(lround(2048 + 819 * 0.01 * double(now / 1000 % 50))));
                                 while (kernel_host_now_us() < now + 300) {
                                     vTaskPreemptionPoint(10);
                                 }
                             }
                             const int before = g_calls;
                             imu_chip_read(0);
                             imu_chip_read(1);
                             callsInOneMs = g_calls - before;
                         },
                         kRunUs));
        EXPECT_EQ(expected, counts);
        if (hold) {
            EXPECT_LE(g_calls, 16) << "once per millisecond of the reads";
            EXPECT_LE(callsInOneMs, 1);
        } else {
            EXPECT_EQ(42, g_calls);
            EXPECT_EQ(2, callsInOneMs);
        }
    }
    g_calls = 0;
    imu_board_set_motion_source(none);
    EXPECT_EQ(0, imu_board_count(0) - 2048) << "the new source has no motion";
    EXPECT_EQ(1, g_calls);
    imu_board_set_motion_source(nullptr);
}

TEST(AccelSetting, ParsesAnySubsetOfAxes) {
    double v[4] = {9, 9, 9, 9};
    unsigned mask = 0;
    std::string error;
    EXPECT_TRUE(imu_board_parse_accel("YAW=-20 X=0.25", v, &mask, &error));
    EXPECT_EQ(0x9u, mask);
    EXPECT_DOUBLE_EQ(0.25, v[0]);
    EXPECT_DOUBLE_EQ(-20, v[3]);
    for (const char *bad : {"", "W=1", "X=", "X=1g", "x=1", "X=nan", "XY=1"}) {
        EXPECT_FALSE(imu_board_parse_accel(bad, v, &mask, &error)) << bad;
    }
    double g, dps;
    EXPECT_TRUE(imu_board_parse_noise("0.02,1.5", &g, &dps));
    EXPECT_DOUBLE_EQ(1.5, dps);
    EXPECT_FALSE(imu_board_parse_noise("-1", &g, &dps));
}

}  // namespace
