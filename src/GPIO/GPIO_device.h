// Device operations of the parallel I/O controller: the three digital ports
// (port 0 on PA8, 1 on PA30, 2 on PA27) and the push button on PA4 (pressed
// pulls it low).
#pragma once

#include <stdint.h>

#define GPIO_DEVICE_PORTS 3

// The controller's interrupt handler, raised on every change of the button pin.
typedef void (*gpio_device_handler)(void);

// The button pin as an input with pull-up and glitch filter, its change
// interrupt routed to `handler` (installed here); then each port by its mode:
// non-zero an output driven low, 0 an input with pull-up off and glitch filter
// on. Returns 1.
int GPIO_device_init(const uint8_t portModes[GPIO_DEVICE_PORTS], gpio_device_handler handler);
// The pin level of port 0..2 (for an output the level it drives); 0 for others.
int GPIO_device_get(int port);
// Drives port 0..2 high (state non-zero) or low; others are ignored.
void GPIO_device_set(int port, int state);
// 1 while the button pin reads low.
int GPIO_device_is_button_pressed(void);
