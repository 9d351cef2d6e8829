// The digital ports' settings: input or output.
#pragma once

#include <stdint.h>

#include "channelConfig.h"

#define CONFIG_GPIO_CHANNELS 3

#define CONFIG_GPIO_IN 0
#define CONFIG_GPIO_OUT 1

typedef struct {
    ChannelConfig cfg;
    uint8_t mode;
    uint8_t padding[3];
} GPIOConfig;

static_assert(sizeof(GPIOConfig) == 36);
static_assert(offsetof(GPIOConfig, mode) == 32);

// The working configuration's record of a channel, or none for an index out of range.
GPIOConfig *getGpioConfigChannel(int channel);
// Value rules applied by setters before they store a value.
uint8_t filterGpioMode(int value);
