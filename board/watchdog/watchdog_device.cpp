/*
 * Ends the run once unit time reaches a deadline that nobody moved on. Init sets the period and
 * schedules the event, a reset only rewrites the shared deadline, and the event compares it with
 * the clock. Resets do nothing until an init gives a nonzero period.
 */
#include <stdint.h>

#include "board_core.h"
#include "kernel_host.h"
#include "watchdog_device.h"
#include "watchdog_board.h"

namespace {

uint32_t g_periodMs = 0;
uint64_t g_deadlineUs = 0;
uint64_t g_ignoreFromUs = UINT64_MAX;
// Bumped by every init, so an event armed by an earlier init does nothing.
uintptr_t g_generation = 0;

void watchdog_expired(void *context) {
    if (reinterpret_cast<uintptr_t>(context) != g_generation || g_periodMs == 0) {
        return;
    }
    if (kernel_host_now_us() >= g_deadlineUs) {
        kernel_host_stop(KERNEL_STOP_WATCHDOG);
        return;
    }
    // With a 1000 ms period from 0 and a reset at 600 ms, the event at 1000000 us re-arms for
    // 1600000.
    kernel_host_schedule(g_deadlineUs, watchdog_expired, context);
}

}  // namespace

void watchdog_device_init(uint32_t periodMs) {
    ++g_generation;
    g_periodMs = periodMs;
    if (periodMs == 0) {
        g_deadlineUs = 0;
        return;
    }
    // Widened first: 5000000 ms is 5000000000 us, beyond 32 bits.
    g_deadlineUs = kernel_host_now_us() + uint64_t(periodMs) * 1000u;
    kernel_host_schedule(g_deadlineUs, watchdog_expired, reinterpret_cast<void *>(g_generation));
}

void watchdog_device_reset(void) {
    if (g_periodMs == 0) {
        return;
    }
    uint64_t now = kernel_host_now_us();
    // The old deadline stands, so the pending event still ends the run.
    if (now >= g_ignoreFromUs) {
        return;
    }
    g_deadlineUs = now + uint64_t(g_periodMs) * 1000u;
}

int watchdog_device_is_watchdog_reset(void) {
    return board_reset_cause() == BOARD_RESET_WATCHDOG ? 1 : 0;
}

uint32_t watchdog_board_period_ms(void) {
    return g_periodMs;
}

uint64_t watchdog_board_deadline_us(void) {
    return g_periodMs ? g_deadlineUs : 0;
}

void watchdog_board_ignore_restarts_from(uint64_t atUs) {
    g_ignoreFromUs = atUs;
}
