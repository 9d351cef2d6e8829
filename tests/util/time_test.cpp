// The time services over a stand-in kernel clock.
#include <gtest/gtest.h>
#include <stdint.h>

#include "kernel.h"
#include "taskUtil.h"

namespace {
uint32_t g_ticks;
int g_yields;
int g_delays;
uint32_t g_lastDelay;
}  // namespace

// These definitions stand in for the kernel's own, so they must stay outside the unnamed namespace
// to be visible to the time services.
portTickType xTaskGetTickCount(void) {
    return g_ticks;
}
// Advances the clock at once instead of blocking, and records the request.
void vTaskDelay(portTickType ticks) {
    ++g_delays;
    g_lastDelay = ticks;
    g_ticks += ticks;
}
void taskYIELD(void) {
    ++g_yields;
}

namespace {

class TimeServices : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counters are shared globals, so each test starts from known values.
        g_ticks = 1000;
        g_yields = 0;
        g_delays = 0;
        g_lastDelay = 0;
    }
};

TEST_F(TimeServices, Conversions) {
    EXPECT_EQ(ticksToMs(0), 0u);
    // One tick is 5 ms. Conversion to ticks rounds down: 1999 / 5 gives 399.
    EXPECT_EQ(ticksToMs(200), 1000u);
    EXPECT_EQ(msToTicks(4), 0u);
    EXPECT_EQ(msToTicks(5), 1u);
    EXPECT_EQ(msToTicks(1999), 399u);
    EXPECT_EQ(getCurrentTicks(), 1000u);
}

TEST_F(TimeServices, ShortDelayOnlyYields) {
    // 4 ms is zero ticks, which yields instead of calling vTaskDelay.
    delayMs(4);
    EXPECT_EQ(g_yields, 1);
    EXPECT_EQ(g_delays, 0);
    delayTicks(0);
    EXPECT_EQ(g_yields, 2);
    EXPECT_EQ(g_delays, 0);
    delayMs(12);
    EXPECT_EQ(g_delays, 1);
    EXPECT_EQ(g_lastDelay, 2u);
    delayTicks(7);
    EXPECT_EQ(g_lastDelay, 7u);
}

TEST_F(TimeServices, TimeoutsIncludingTickWrap) {
    const uint32_t start = getCurrentTicks();
    EXPECT_EQ(isTimeoutMs(start, 0), 1);
    EXPECT_EQ(isTimeoutMs(start, 5), 0);
    g_ticks += 1;
    // The limit is inclusive: one tick is 5 ms, enough for 5 but not for 6.
    EXPECT_EQ(isTimeoutMs(start, 5), 1);
    EXPECT_EQ(isTimeoutMs(start, 6), 0);

    g_ticks = 0xFFFFFFFEu;
    const uint32_t beforeWrap = getCurrentTicks();
    g_ticks += 3;  // wraps to 1
    // Unsigned subtraction survives the wrap: 1 - 0xFFFFFFFE is 3 ticks, or 15 ms.
    EXPECT_EQ(isTimeoutMs(beforeWrap, 15), 1);
    EXPECT_EQ(isTimeoutMs(beforeWrap, 16), 0);
}

}  // namespace
