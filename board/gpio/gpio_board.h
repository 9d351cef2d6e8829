// The digital ports and the push button of the host board. A port set up as an
// input reads the level the outside world puts on it (scenario "gpio N=0|1";
// default low); a port set up as an output reads and shows the level the
// firmware drives. The button (scenario "button press|release") pulls its pin
// low while pressed; every change of it raises the controller's interrupt once
// the firmware has enabled it.
#pragma once

#include <stdint.h>

#define GPIO_BOARD_PORTS 3

// The outside level on input port 0..2; false for another port.
bool gpio_board_set_input(int port, int level);
// Presses (1) or releases (0) the button. The interrupt runs in interrupt
// context at the current unit time. Call on the kernel's thread.
void gpio_board_set_button(int pressed);
int gpio_board_button_pressed(void);

// 1 when port 0..2 is an output, its driven level, and the level read.
int gpio_board_is_output(int port);
int gpio_board_level(int port);
// Interrupts raised for the button since the last reset.
uint32_t gpio_board_button_interrupts(void);

// Called (from the task that drove it) whenever an output port changes level.
typedef void (*gpio_board_observer_fn)(int port, int level);
void gpio_board_set_observer(gpio_board_observer_fn observer);

// Parses "N=0|1" (scenario gpio) and "press|release" (scenario button).
bool gpio_board_parse_input(const char *text, int *port, int *level);
bool gpio_board_parse_button(const char *text, int *pressed);

// Power-on state: ports inputs at low level, button released, interrupt off.
void gpio_board_reset(void);

// The ports' part of a run of the whole unit: the scenario kinds "gpio N=0|1"
// and "button press|release", and the option --show-outputs (every change of an
// output port on standard error with its unit time; the PWM model adds its
// outputs to it). Once is enough; again does nothing.
void gpio_board_register(void);
