// Device operations of the PWM controller. Logical channels 0..3 map to the
// controller's channels 3, 0, 1, 2 on PA7, PA23, PA24, PA25. Every channel runs
// from clock A; periods and duty cycles are counts of clock A ticks.
#pragma once

#include <stdint.h>

#define PWM_DEVICE_CHANNELS 4
#define PWM_MASTER_CLOCK_HZ 48054840u

// Enables the controller's clock and routes the four pins to it. Returns 1.
int PWM_device_init(void);
// Clock A at frequency Hz (the caller passes PWMClockFrequency x 100): the
// setting PWM_GetClockConfiguration gives; 0 switches clock A off.
void PWM_device_set_clock_frequency(uint32_t frequency);
// The clock A setting for `frequency` from `mck`: the first prescaler index i
// (0..10) whose divider (mck / 2^i) / frequency is at most 255 gives
// i x 256 + divider; 0 (clock off) when none does or frequency is 0.
uint16_t PWM_GetClockConfiguration(uint32_t frequency, uint32_t mck);
// Disables the channel, sets clock A, left-aligned, high at the start of each
// period, the period and duty cycle, and enables it.
void PWM_device_channel_init(unsigned int channel, uint16_t period, uint16_t dutyCycle);
void PWM_device_channel_start(unsigned int channel);
void PWM_device_channel_start_all(void);
// On a stopped channel straight into the register; on a running one through the
// update register, taking effect at the next period.
void PWM_device_channel_set_period(unsigned int channel, uint16_t period);
// The duty is held within 1..100.
void PWM_device_set_duty_cycle(unsigned int channel, uint16_t duty);
uint16_t PWM_device_get_duty_cycle(unsigned int channel);
uint16_t PWM_device_channel_get_period(unsigned int channel);
// The board needs no switching for the analog use of an output: no effect.
void PWM_device_channel_enable_analog(unsigned int channel, int enabled);
