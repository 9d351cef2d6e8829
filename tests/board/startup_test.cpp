// Start-up of the firmware on the host kernel: the information block, the
// devices it sets up, the heartbeat that keeps the watchdog quiet, and no
// interrupt handler making a task-only kernel call.
#include <string.h>

#include <gtest/gtest.h>

#include "board_run.h"
#include "LED.h"
#include "cpu.h"
#include "kernel_host.h"
#include "led_board.h"
#include "loggerTaskEx.h"
#include "main.h"
#include "usb_board.h"
#include "watchdog_board.h"

namespace {

// The firmware runs in this process: its USB port gets no endpoint, so the
// test's own stdin and stdout stay out of it.
class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(usb_board_set_endpoint("none", &error)) << error;
    }
};

TEST_F(Startup, InfoBlockIsFiveLittleEndianWords) {
    const uint8_t expected[20] = {
        0x11, 0xFA, 0xAD, 0xDE,  // magic_number
        0,    0,    0,    0,     // start_addr
        0,    0,    0,    0,     // app_len
        0,    0,    0,    0,     // app_crc
        0xEF, 0xBE, 0xAD, 0xDE,  // info_crc
    };
    EXPECT_EQ(0, memcmp(expected, &info_block, sizeof expected));
}

TEST_F(Startup, HeartbeatRunsEveryTickAndKeepsTheWatchdogQuiet) {
    led_board_reset();
    LED_device_enable(3);  // start-up switches every LED off
    BoardRun run = board_run(firmware_main, 120 * kSecondUs);
    EXPECT_EQ(KERNEL_STOP_REQUESTED, run.reason);
    EXPECT_EQ(120 * kSecondUs, run.endUs);
    EXPECT_EQ(2000u, watchdog_board_period_ms());
    EXPECT_NE(nullptr, spiLock);
    EXPECT_EQ(0, led_board_state(3));
    // One pass per 5 ms tick, give or take the first and the last.
    EXPECT_NEAR(24000.0, double(loggerTaskEx_tickCount()), 2.0);
    // The tick hook and the device handlers make only interrupt-safe calls.
    EXPECT_EQ(0u, kernel_host_refused_calls()) << kernel_host_last_refused_call();
}

TEST_F(Startup, BootsAgainWithFreshState) {
    board_run(firmware_main, 5 * kSecondUs);
    BoardRun run = board_run(firmware_main, 5 * kSecondUs, 100 * kSecondUs);
    EXPECT_EQ(KERNEL_STOP_REQUESTED, run.reason);
    EXPECT_NEAR(1000.0, double(loggerTaskEx_tickCount()), 2.0);
}

}  // namespace
