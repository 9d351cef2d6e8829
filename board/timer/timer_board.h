// The timer/counter inputs of the host board: on each of the three inputs a
// pulse train at a set frequency (--pulse N=HZ, scenario "pulse N=HZ"), measured
// as the capture hardware measures it: the period latched in whole ticks of the
// divided master clock from the second falling edge after a change on; the
// overflow flag set when no edge comes for a whole counter period (no signal,
// or a signal slower than the counter's range); falling edges counted in the
// slow mode. Everything follows from unit time, so runs are deterministic.
#pragma once

#include <stdint.h>

#define TIMER_BOARD_CHANNELS 3

// Sets the frequency on input `channel` (0..2) from now on; 0 (or less) removes
// the signal. False for another channel or a frequency that is not finite.
bool timer_board_set_hz(int channel, double hz);
double timer_board_hz(int channel);

// Parses "N=HZ" (the --pulse option and scenario lines); false with nothing
// changed when the text is not a channel 0..2 and a finite number 0 or more.
bool timer_board_parse_setting(const char *text, int *channel, double *hz);
bool timer_board_apply_setting(const char *text);

// The divider the firmware chose for `channel` (0 before init), and whether it
// runs in the slow mode with pulse counting.
uint32_t timer_board_divider(int channel);
int timer_board_slow_mode(int channel);

// Power-on state: no signal on any input, channels not initialised.
void timer_board_reset(void);

// The timer inputs' part of a run of the whole unit: the --pulse option and the
// scenario kind "pulse N=HZ". Once is enough; again does nothing.
void timer_board_register(void);
