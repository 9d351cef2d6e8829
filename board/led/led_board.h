// The LEDs on the host board: LED 1 on PA1, LED 2 on PA2, LED 3 on PA31, each lit
// while its pin is driven low. The state is observable for tests and the front
// end.
#pragma once

#include <stdint.h>

#define LED_BOARD_COUNT 3

// 1 when LED `led` (1..3) is lit, else 0 (also for other numbers).
int led_board_state(int led);
// How often LED `led` changed state since the board started (0 for others).
uint32_t led_board_changes(int led);
// Level of the parallel I/O port A pins (bit n: PAn); LED pins low when lit.
uint32_t led_board_pins(void);
// Back to the power-on state: LED pins not outputs, nothing lit, no changes.
void led_board_reset(void);

// Called (from the task that changed it) whenever an LED changes state.
typedef void (*led_board_observer_fn)(int led, int lit);
void led_board_set_observer(led_board_observer_fn observer);

// The LEDs' part of a run of the whole unit: the option --show-leds, every LED
// change on standard error with its unit time. Once is enough; again does
// nothing.
void led_board_register(void);
