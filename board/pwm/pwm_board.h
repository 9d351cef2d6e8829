// The PWM outputs of the host board: clock A and four channels (logical 0..3 on
// the controller's channels 3, 0, 1, 2). Each running channel puts out clock A /
// period hertz, high for duty / period of each period; as an analog output the
// board's filter makes duty x 0.05 V of it (0-5 V over duties 0..100).
#pragma once

#include <stdint.h>

#define PWM_BOARD_CHANNELS 4

// Clock A in Hz (0 when off) and its register setting.
double pwm_board_clock_hz(void);
uint16_t pwm_board_clock_setting(void);
// A logical channel's state: running, period, duty, output frequency (Hz, 0 when
// stopped or clock A is off) and analog volts (duty x 0.05, 0 when stopped).
int pwm_board_running(int channel);
uint16_t pwm_board_period(int channel);
uint16_t pwm_board_duty(int channel);
double pwm_board_frequency_hz(int channel);
double pwm_board_volts(int channel);

// Called whenever an output's waveform changes (clock, period, duty, start).
typedef void (*pwm_board_observer_fn)(int channel);
void pwm_board_set_observer(pwm_board_observer_fn observer);

// Power-on state: clock off, channels stopped at 0.
void pwm_board_reset(void);

// The outputs' part of a run of the whole unit: under --show-outputs (the
// digital ports' option, gpio_board_register) every change of an output's
// waveform on standard error with its unit time. Registers after the ports;
// once is enough, again does nothing.
void pwm_board_register(void);
