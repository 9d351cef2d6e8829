// The watchdog in unit time: period rules, firing when not restarted, never
// firing while restarted in time, and the reset cause it leaves.
#include <gtest/gtest.h>

#include "board_core.h"
#include "board_run.h"
#include "kernel.h"
#include "watchdog.h"
#include "watchdog_board.h"

// These tests run their own tasks; the tick hook has nothing to give.
void vApplicationTickHook(void) {}

namespace {

// The entry function takes no arguments, so each run passes its settings through these two
// globals, which must be set before board_run.
int g_timeoutMs = 2000;
portTickType g_restartEveryTicks = 0;  // 0: never restart

// The delay comes first, so the time up to the first restart already counts against the watchdog
// period.
void restarter(void *) {
    for (;;) {
        vTaskDelay(g_restartEveryTicks);
        watchdog_reset();
    }
}

// Gives the scheduler a task to run that never restarts the watchdog.
void idler(void *) {
    for (;;) {
        vTaskDelay(100);
    }
}

void watchdog_entry(void) {
    watchdog_init(g_timeoutMs);
    if (g_restartEveryTicks) {
        xTaskCreate(restarter, "restarter", 200, nullptr, 6, nullptr);
    } else {
        xTaskCreate(idler, "idler", 200, nullptr, 2, nullptr);
    }
    vTaskStartScheduler();
}

BoardRun run_watchdog(int timeoutMs, portTickType restartEveryTicks, uint64_t forUs) {
    g_timeoutMs = timeoutMs;
    g_restartEveryTicks = restartEveryTicks;
    // UINT64_MAX lies beyond any run, so no restart is ignored, whatever an earlier test had set.
    watchdog_board_ignore_restarts_from(UINT64_MAX);
    return board_run(watchdog_entry, forUs);
}

TEST(WatchdogPeriod, OutsideFourToSixteenThousandIsZero) {
    // The limits 4 and 16000 are tested together with their outer neighbours 3 and 16001.
    const struct {
        int timeoutMs;
        uint32_t period;
    } cases[] = {{2000, 2000}, {4, 4}, {16000, 16000}, {3, 0},
                 {16001, 0},   {0, 0}, {-5, 0},        {1000000, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.period, watchdog_period_for(c.timeoutMs)) << c.timeoutMs;
        // Two ticks are enough for watchdog_init to run. The stop reason is not checked, because a
        // 4 ms period is shorter than the 5 ms between restarts.
        run_watchdog(c.timeoutMs, 1, 10000);
        EXPECT_EQ(c.period, watchdog_board_period_ms()) << c.timeoutMs;
    }
}

TEST(WatchdogFiring, NotRestartedStopsTheRunAfterItsPeriod) {
    BoardRun run = run_watchdog(2000, 0, 10 * kSecondUs);
    EXPECT_EQ(KERNEL_STOP_WATCHDOG, run.reason);
    EXPECT_GE(run.endUs, 2000000u);
    // Allows one 5 ms tick beyond the period.
    EXPECT_LE(run.endUs, 2005000u);
}

TEST(WatchdogFiring, RestartedInTimeNeverFires) {
    // 399 ticks is the longest interval that still ends before the 2000 ms period, by one tick.
    const portTickType everyTicks[] = {1, 100, 399};  // 5 ms, 500 ms, 1995 ms
    for (portTickType every : everyTicks) {
        BoardRun run = run_watchdog(2000, every, 60 * kSecondUs);
        EXPECT_EQ(KERNEL_STOP_REQUESTED, run.reason) << every;
        EXPECT_EQ(60 * kSecondUs, run.endUs) << every;
    }
}

TEST(WatchdogFiring, RestartedTooLateFires) {
    BoardRun run = run_watchdog(2000, 420, 60 * kSecondUs);  // every 2100 ms
    EXPECT_EQ(KERNEL_STOP_WATCHDOG, run.reason);
    // The first restart would come at 2100 ms, so the watchdog must already fire in the first gap.
    EXPECT_LE(run.endUs, 2005000u);
}

TEST(WatchdogFiring, DisabledNeverFires) {
    // A timeout of 3 ms is below the minimum and gives period 0, which turns the watchdog off.
    BoardRun run = run_watchdog(3, 0, 30 * kSecondUs);
    EXPECT_EQ(KERNEL_STOP_REQUESTED, run.reason);
}

TEST(WatchdogFiring, StalledRestartsFireOnePeriodAfterTheLast) {
    // The globals are set here because run_watchdog would overwrite the ignore time.
    g_timeoutMs = 2000;
    g_restartEveryTicks = 1;
    watchdog_board_ignore_restarts_from(3 * kSecondUs);
    BoardRun run = board_run(watchdog_entry, 60 * kSecondUs);
    watchdog_board_ignore_restarts_from(UINT64_MAX);
    EXPECT_EQ(KERNEL_STOP_WATCHDOG, run.reason);
    // The last restart that counts is at 2.995 s, so the period ends at 4.995 s, inside these
    // bounds.
    EXPECT_GT(run.endUs, 4990000u);
    EXPECT_LE(run.endUs, 5000000u);
}

TEST(WatchdogResetCause, ReportsOnlyAWatchdogReset) {
    const struct {
        BoardResetCause cause;
        int expected;
    } cases[] = {{BOARD_RESET_POWER_ON, 0}, {BOARD_RESET_SOFTWARE, 0}, {BOARD_RESET_WATCHDOG, 1}};
    for (const auto &c : cases) {
        board_set_reset_cause(c.cause);
        EXPECT_EQ(c.expected, watchdog_is_watchdog_reset());
    }
    // The cause outlives the test, so the power-on value is put back for those that follow.
    board_set_reset_cause(BOARD_RESET_POWER_ON);
}

}  // namespace
