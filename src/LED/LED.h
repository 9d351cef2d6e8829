// The three status LEDs: 1 GPS, 2 logging activity, 3 error. Other numbers
// address no LED and do nothing.
#pragma once

int LED_init(void);
void LED_enable(int led);
void LED_disable(int led);
void LED_toggle(int led);

// Device operations of the board.
int LED_device_init(void);
void LED_device_enable(int led);
void LED_device_disable(int led);
void LED_device_toggle(int led);
