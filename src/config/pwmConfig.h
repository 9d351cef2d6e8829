// The PWM outputs' settings: output mode, logged value, start-up period and duty cycle.
#pragma once

#include <stdint.h>

#include "channelConfig.h"

#define CONFIG_PWM_CHANNELS 4

#define PWM_OUTPUT_MODE_ANALOG 0
#define PWM_OUTPUT_MODE_FREQUENCY 1
#define PWM_LOGGING_MODE_PERIOD 0
#define PWM_LOGGING_MODE_DUTY_CYCLE 1
#define PWM_LOGGING_MODE_DUTY PWM_LOGGING_MODE_DUTY_CYCLE
#define PWM_LOGGING_MODE_VOLTS 2

typedef struct {
    ChannelConfig cfg;
    uint8_t outputMode;
    uint8_t loggingMode;
    uint8_t startupDutyCycle;
    uint8_t padding1;
    uint16_t startupPeriod;
    uint8_t padding2[2];
} PWMConfig;

static_assert(sizeof(PWMConfig) == 40);
static_assert(offsetof(PWMConfig, outputMode) == 32);
static_assert(offsetof(PWMConfig, loggingMode) == 33);
static_assert(offsetof(PWMConfig, startupDutyCycle) == 34);
static_assert(offsetof(PWMConfig, startupPeriod) == 36);

// The working configuration's record of a channel, or none for an index out of range.
PWMConfig *getPwmConfigChannel(int channel);
// Value rules applied by setters before they store a value.
uint8_t filterPwmOutputMode(int value);
uint8_t filterPwmLoggingMode(int value);
uint16_t filterPwmDutyCycle(int dutyCycle);
uint16_t filterPwmPeriod(int period);
uint16_t filterPwmClockFrequency(uint16_t frequency);
