// Device operations of the hardware watchdog, implemented by the board.
#pragma once

#include <stdint.h>

void watchdog_device_init(uint32_t periodMs);
void watchdog_device_reset(void);
int watchdog_device_is_watchdog_reset(void);
