// Device operations of the three timer/counter channels in capture mode. Each
// latches the number of ticks of its divided master clock between two falling
// edges of its input; the board keeps an overflow flag per channel (set while no
// full period has been latched since the counter last ran over) and, in the slow
// mode, a count of falling edges.
#pragma once

#include <stdint.h>

#define TIMER_DEVICE_CHANNELS 3
#define TIMER_MASTER_CLOCK_HZ 48054840u

// Chooses the divider by speed (0: 1024, 2: 32, anything else: 128), clears the
// overflow flag and the pulse count, and starts capture. 1 for channels 0..2, 0
// for any other.
int timer_device_init(int channel, unsigned int speed, unsigned int slowTimerMode);
// The latched period in ticks (0..65535); 0 while the overflow flag is set and
// for a channel above 2.
uint32_t timer_device_get_period(unsigned int channel);
// The latched period in microseconds:
// ticks x 100000 / ((48054840 / divider) / 10), integer divisions.
uint32_t timer_device_get_usec(unsigned int channel);
// Falling edges counted in the slow mode since init or the last reset.
uint32_t timer_device_get_count(unsigned int channel);
void timer_device_reset_count(unsigned int channel);
