/*
 * Checks the requested time-out against the permitted range, turning one outside it into 0, and
 * hands the hardware work to the board's operations.
 */
#include "watchdog.h"

uint32_t watchdog_period_for(int timeoutMs) {
    if (timeoutMs < WATCHDOG_MIN_PERIOD_MS || timeoutMs > WATCHDOG_MAX_PERIOD_MS) {
        return 0;
    }
    return (uint32_t)timeoutMs;
}

void watchdog_init(int timeoutMs) {
    watchdog_device_init(watchdog_period_for(timeoutMs));
}

void watchdog_reset(void) {
    watchdog_device_reset();
}

int watchdog_is_watchdog_reset(void) {
    return watchdog_device_is_watchdog_reset();
}
