// The four PWM outputs: frequency outputs, or 0-5 V analog outputs at 0.05 V per
// duty-cycle step (with the period 100, the duty cycle reads in percent and the
// output frequency equals PWMClockFrequency in hertz).
#pragma once

#include <stdint.h>

#include "pwmConfig.h"

#define PWM_CHANNELS 4
#define PWM_VOLTS_PER_DUTY 0.05

// The controller, clock A, each channel at its start-up period and duty cycle.
// Returns 1.
int PWM_init(uint16_t clockFrequency, const PWMConfig configs[CONFIG_PWM_CHANNELS]);
// Clock A at frequency x 100 Hz.
void PWM_set_clock_frequency(uint16_t frequency);
// The duty cycle, held within 1..100.
void PWM_set_duty_cycle(unsigned int channel, uint16_t duty);
uint16_t PWM_get_duty_cycle(unsigned int channel);
void PWM_channel_set_period(unsigned int channel, uint16_t period);
uint16_t PWM_channel_get_period(unsigned int channel);
// Selects the analog use of an output (no switching on this board).
void PWM_channel_enable_analog(unsigned int channel, int enabled);
// Each channel's analog use from its outputMode. Returns 1.
int PWM_update_config(const PWMConfig configs[CONFIG_PWM_CHANNELS]);
// The channel value by loggingMode: period, duty cycle or volts; -1 for another
// mode or channel.
float get_pwm_sample(int channelId);
