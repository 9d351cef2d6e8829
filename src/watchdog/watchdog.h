// The hardware watchdog: resets the processor when it is not restarted within
// its period.
#pragma once

#include <stdint.h>

#include "watchdog_device.h"

#define WATCHDOG_MIN_PERIOD_MS 4
#define WATCHDOG_MAX_PERIOD_MS 16000

// Starts the watchdog with a period of `timeoutMs`; a value outside 4..16000 ms
// gives a period of 0, which leaves the watchdog disabled.
void watchdog_init(int timeoutMs);
// Restarts the period. May be called from any task.
void watchdog_reset(void);
// 1 when the last reset of the processor was caused by the watchdog, else 0.
int watchdog_is_watchdog_reset(void);

// The period watchdog_init derives from a requested time-out.
uint32_t watchdog_period_for(int timeoutMs);
