// The host board's watchdog, counted in unit time. One kernel event stands at
// the current deadline; a restart only moves the deadline, and the event, when it
// comes early, re-arms itself at the new deadline. When the deadline passes the
// run ends with KERNEL_STOP_WATCHDOG.
#pragma once

#include <stdint.h>

// The period set by the last watchdog_device_init (0: disabled).
uint32_t watchdog_board_period_ms(void);
// Unit time (us) at which the watchdog fires unless restarted; 0 when disabled.
uint64_t watchdog_board_deadline_us(void);

// Test hook: from unit time `atUs` on, restarts are ignored, as if the task that
// restarts the watchdog had stalled. UINT64_MAX (the default) turns it off.
void watchdog_board_ignore_restarts_from(uint64_t atUs);
