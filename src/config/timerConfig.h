// The pulse inputs' settings: logged quantity, timer speed, slow mode, filter and
// pulses per revolution.
#pragma once

#include <stdint.h>

#include "channelConfig.h"

#define CONFIG_TIMER_CHANNELS 3

#define TIMER_MODE_RPM 0
#define TIMER_MODE_FREQUENCY 1
#define TIMER_MODE_PERIOD_MS 2
#define TIMER_MODE_PERIOD_USEC 3

#define TIMER_SPEED_SLOW 0
#define TIMER_SPEED_MEDIUM 1
#define TIMER_SPEED_FAST 2

typedef struct {
    ChannelConfig cfg;
    char slowTimerEnabled;
    uint8_t mode;
    uint8_t padding1[2];
    float filterAlpha;
    uint8_t pulsePerRevolution;
    uint8_t padding2;
    uint16_t timerSpeed;
} TimerConfig;

static_assert(sizeof(TimerConfig) == 44);
static_assert(offsetof(TimerConfig, slowTimerEnabled) == 32);
static_assert(offsetof(TimerConfig, mode) == 33);
static_assert(offsetof(TimerConfig, filterAlpha) == 36);
static_assert(offsetof(TimerConfig, pulsePerRevolution) == 40);
static_assert(offsetof(TimerConfig, timerSpeed) == 42);

// The working configuration's record of a channel, or none for an index out of range.
TimerConfig *getTimerConfigChannel(int channel);
// Value rules applied by setters before they store a value.
uint8_t filterPulsePerRevolution(uint8_t pulsePerRev);
uint16_t filterTimerDivider(uint16_t divider);
uint8_t filterTimerMode(int mode);
