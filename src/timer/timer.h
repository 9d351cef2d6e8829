// The three pulse inputs, logged as RPM, frequency or period. The latched period
// is smoothed in microseconds; milliseconds, hertz and RPM follow from it in
// unsigned integer arithmetic, as the logged values show (a whole number of
// hertz, so RPM in steps of 60).
#pragma once

#include <stdint.h>

#include "filter.h"
#include "timerConfig.h"

#define TIMER_CHANNELS 3

extern Filter g_timer_filter[TIMER_CHANNELS];

// For each channel: the device at its speed and mode, the filter at its alpha.
// Returns 1. Later changes of speed, slow mode or alpha apply at the next start.
int timer_init(const TimerConfig configs[CONFIG_TIMER_CHANNELS]);

// The latched period in ticks, unfiltered.
uint32_t timer_get_raw(unsigned int channel);
// Feeds the period in microseconds to the channel's filter once and returns the
// filtered value. timer_get_ms, timer_get_hz and timer_get_rpm read through it.
uint32_t timer_get_usec(unsigned int channel);
uint32_t timer_get_ms(unsigned int channel);
// 1000000 / period in microseconds, 0 for a period of 0.
uint32_t timer_get_hz(unsigned int channel);
uint32_t timer_get_rpm(unsigned int channel);
// Pulses counted by a channel in the slow mode; 0 for a channel above 2.
uint32_t timer_get_count(unsigned int channel);
void timer_reset_count(unsigned int channel);

// The channel value by the channel's mode, scaled by its pulses per revolution;
// -1 for an unknown mode or channel.
float get_timer_sample(int channelId);
