// Pulse inputs through the capture model: latched ticks, the integer chain to
// microseconds, hertz and RPM, overflow on a missing or too slow signal, and
// pulse counting in the slow mode.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "configStore.h"
#include "flash_board.h"
#include "kernel.h"
#include "kernel_test.h"
#include "loggerConfig.h"
#include "timer.h"
#include "timer_board.h"
#include "timer_device.h"

namespace {

const uint64_t kRunUs = 20ull * 1000 * 1000;
// One tick of the medium speed's clock (48054840 / 128 Hz).
const double kMediumTickHz = 48054840.0 / 128.0;

class TimerInputs : public ::testing::Test {
  protected:
    void SetUp() override {
        flash_board_open_memory();
        flash_default_logger_config();
        timer_board_reset();
    }
    TimerConfig *cfg(int ch) { return &getWorkingLoggerConfig()->TimerConfigs[ch]; }
};

struct PulseCase {
    const char *name;
    uint16_t speed;
    double hz;
    uint8_t mode;
    uint8_t ppr;
    uint32_t raw;
    float value;
};

TEST_F(TimerInputs, ChannelValueByModeSpeedAndPulsesPerRevolution) {
    const PulseCase cases[] = {
        {"100 Hz RPM", TIMER_SPEED_MEDIUM, 100, TIMER_MODE_RPM, 1, 3754, 6000},
        {"100 Hz RPM ppr 2", TIMER_SPEED_MEDIUM, 100, TIMER_MODE_RPM, 2, 3754, 3000},
        {"100 Hz Hz", TIMER_SPEED_MEDIUM, 100, TIMER_MODE_FREQUENCY, 1, 3754, 100},
        {"100 Hz ms", TIMER_SPEED_MEDIUM, 100, TIMER_MODE_PERIOD_MS, 1, 3754, 9},
        {"100 Hz us", TIMER_SPEED_MEDIUM, 100, TIMER_MODE_PERIOD_USEC, 1, 3754, 9999},
        {"1000 RPM", TIMER_SPEED_MEDIUM, 1000.0 / 60.0, TIMER_MODE_RPM, 1, 22525, 960},
        {"1000 RPM in Hz", TIMER_SPEED_MEDIUM, 1000.0 / 60.0, TIMER_MODE_FREQUENCY, 1, 22525, 16},
        {"50000 ticks", TIMER_SPEED_MEDIUM, kMediumTickHz / 50000.5, TIMER_MODE_PERIOD_USEC, 1,
         50000, 133184},
        {"speed 7 is medium", 7, 100, TIMER_MODE_RPM, 1, 3754, 6000},
        {"5 Hz overflows medium", TIMER_SPEED_MEDIUM, 5, TIMER_MODE_RPM, 1, 0, 0},
        {"5 Hz fits slow, whole Hz", TIMER_SPEED_SLOW, 5, TIMER_MODE_FREQUENCY, 1, 9385, 4},
        {"20 Hz overflows fast", TIMER_SPEED_FAST, 20, TIMER_MODE_RPM, 1, 0, 0},
        {"no signal", TIMER_SPEED_MEDIUM, 0, TIMER_MODE_PERIOD_USEC, 1, 0, 0},
        {"mode 9", TIMER_SPEED_MEDIUM, 100, 9, 1, 3754, -1},
    };
    for (const PulseCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        cfg(0)->timerSpeed = c.speed;
        cfg(0)->mode = c.mode;
        cfg(0)->pulsePerRevolution = c.ppr;
        cfg(0)->filterAlpha = 1.0f;
        uint32_t raw = 99;
        float value = 99;
        ASSERT_EQ(1, kernel_test_run(
                         [&] {
                             timer_init(getWorkingLoggerConfig()->TimerConfigs);
                             timer_board_set_hz(0, c.hz);
                             vTaskDelay(400);  // 2 s: past two periods and an overflow
                             raw = timer_get_raw(0);
                             for (int i = 0; i < 3; ++i) {
                                 value = get_timer_sample(0);
                             }
                         },
                         kRunUs));
        EXPECT_EQ(c.raw, raw);
        EXPECT_EQ(c.value, value);
    }
}

TEST_F(TimerInputs, SignalLostReadsZeroAndComesBack) {
    cfg(1)->filterAlpha = 1.0f;
    std::vector<uint32_t> periods;
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         timer_init(getWorkingLoggerConfig()->TimerConfigs);
                         timer_board_set_hz(1, 100);
                         vTaskDelay(10);
                         periods.push_back(timer_get_raw(1));
                         timer_board_set_hz(1, 0);
                         vTaskDelay(10);  // 50 ms: the old period still latched
                         periods.push_back(timer_get_raw(1));
                         vTaskDelay(40);  // past 174.6 ms: overflow
                         periods.push_back(timer_get_raw(1));
                         timer_board_set_hz(1, 50);
                         vTaskDelay(10);  // 50 ms: two edges at 20 and 40 ms
                         periods.push_back(timer_get_raw(1));
                     },
                     kRunUs));
    EXPECT_EQ((std::vector<uint32_t>{3754, 3754, 0, 7508}), periods);
}

// Reads every 100 us across changes: each read holds what the previous train
// left until the new train's second edge (or the overflow), whatever the reads
// before it saw, also when a re-init changes the divider under a running train.
TEST_F(TimerInputs, EveryReadFollowsTheLatestChange) {
    struct Change {
        uint64_t atUs;
        double hz;     // < 0: re-init the channel at this speed instead
        int speed;
    };
    const Change changes[] = {
        {0, 1000, 0},       {5000, 500, 0},    {5500, 0, 0},    {9000, 2000, 0},
        {9300, -1, TIMER_SPEED_FAST},          {20000, 250, 0}, {200000, -1, TIMER_SPEED_MEDIUM},
    };
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    std::vector<uint32_t> usecs;  // the device's microseconds at each read
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         timer_init(getWorkingLoggerConfig()->TimerConfigs);
                         const uint64_t start = kernel_host_now_us();
                         size_t next = 0;
                         for (uint64_t t = 0; t < 260000; t += 100) {
                             while (kernel_host_now_us() < start + t) {
                                 vTaskPreemptionPoint(100);
                             }
                             while (next < sizeof(changes) / sizeof(changes[0]) &&
                                    changes[next].atUs <= t) {
                                 if (changes[next].hz < 0) {
                                     cfg(2)->timerSpeed = (uint16_t)changes[next].speed;
                                     timer_init(getWorkingLoggerConfig()->TimerConfigs);
                                 } else {
                                     timer_board_set_hz(2, changes[next].hz);
                                 }
                                 next++;
                             }
                             reads.push_back({kernel_host_now_us() - start, timer_get_raw(2)});
                             usecs.push_back(timer_device_get_usec(2));
                         }
                     },
                     kRunUs));
    // What each read must see, from the times of the changes alone.
    size_t checked = 0;
    for (const auto &r : reads) {
        const uint64_t t = r.first;
        uint32_t want;
        const double medium = 48054840.0 / 128, fast = 48054840.0 / 32;
        if (t < 2000) {
            want = 0;
        } else if (t < 5500) {
            want = uint32_t(medium / 1000);  // 1000 Hz; 500 Hz from 5 ms has no second edge yet
        } else if (t < 9000) {
            want = uint32_t(medium / 1000);  // signal gone at 5.5 ms, overflow only at 180 ms
        } else if (t < 9300) {
            want = uint32_t(medium / 1000);  // 2000 Hz from 9 ms: second edge at 10 ms
        } else if (t < 10300) {
            want = 0;  // re-init at 9.3 ms (fast clock) clears the registers; edges at 9.8, 10.3
        } else if (t < 20000) {
            want = uint32_t(fast / 2000);
        } else if (t < 28000) {
            want = uint32_t(fast / 2000);  // 250 Hz: 6007 ticks at 1/32... second edge at 28 ms
        } else if (t < 200000) {
            want = uint32_t(fast / 250);
        } else if (t < 208000) {
            want = 0;  // re-init (medium) at 200 ms; edges of the train at 204, 208 ms
        } else {
            want = uint32_t(medium / 250);
        }
        EXPECT_EQ(want, r.second) << "at " << t << " us";
        // ticks x 100000 / ((48054840 / divider) / 10), the divider of the speed then
        const uint64_t divider = t >= 9300 && t < 200000 ? 32 : 128;
        const uint32_t wantUsec = uint32_t(uint64_t(want) * 100000u / ((48054840u / divider) / 10u));
        EXPECT_EQ(wantUsec, usecs[checked]) << "at " << t << " us";
        checked++;
    }
    EXPECT_EQ(2600u, checked);
}

TEST_F(TimerInputs, SlowModeCountsFallingEdges) {
    cfg(2)->slowTimerEnabled = 1;
    cfg(2)->timerSpeed = TIMER_SPEED_SLOW;
    cfg(1)->slowTimerEnabled = 0;
    uint32_t afterTen = 0, afterReset = 0, later = 0, unswitched = 1, outOfRange = 1;
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         timer_init(getWorkingLoggerConfig()->TimerConfigs);
                         timer_board_set_hz(2, 10);
                         timer_board_set_hz(1, 10);
                         vTaskDelay(201);  // 1.005 s: ten edges
                         afterTen = timer_get_count(2);
                         unswitched = timer_get_count(1);
                         outOfRange = timer_get_count(3);
                         timer_reset_count(2);
                         afterReset = timer_get_count(2);
                         timer_board_set_hz(2, 20);
                         vTaskDelay(100);  // 0.5 s at 20 Hz: ten more
                         later = timer_get_count(2);
                     },
                     kRunUs));
    EXPECT_EQ(10u, afterTen);
    EXPECT_EQ(0u, afterReset);
    EXPECT_EQ(10u, later);
    EXPECT_EQ(0u, unswitched) << "pulses are counted only in the slow mode";
    EXPECT_EQ(0u, outOfRange);
    EXPECT_EQ(1024u, timer_board_divider(2));
    EXPECT_EQ(128u, timer_board_divider(1));
}

TEST(TimerBoardSetting, ParsesChannelAndFrequency) {
    int ch = -1;
    double hz = -1;
    EXPECT_TRUE(timer_board_parse_setting("2=166.5", &ch, &hz));
    EXPECT_EQ(2, ch);
    EXPECT_DOUBLE_EQ(166.5, hz);
    for (const char *bad : {"3=10", "-1=10", "1=", "1=abc", "1=-5", "1:10", "", "1=nan"}) {
        EXPECT_FALSE(timer_board_parse_setting(bad, &ch, &hz)) << bad;
    }
}

}  // namespace
