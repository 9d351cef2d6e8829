// Device operations of the status LEDs, implemented by the board.
#pragma once

int LED_device_init(void);
void LED_device_enable(int led);
void LED_device_disable(int led);
void LED_device_toggle(int led);
