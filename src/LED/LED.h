// The three status LEDs: 1 GPS, 2 logging activity, 3 error. Other numbers
// address no LED and do nothing.
#pragma once

#include "LED_device.h"

int LED_init(void);
void LED_enable(int led);
void LED_disable(int led);
void LED_toggle(int led);
