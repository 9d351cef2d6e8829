// One channel's settings, as every family of the configuration record holds them:
// name, units, range, sample-rate code, precision and flags.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define DEFAULT_LABEL_LENGTH 12
#define DEFAULT_UNITS_LENGTH 8

#define CHANNEL_FLAG_ALWAYS_SAMPLE 0x01

typedef struct {
    char label[DEFAULT_LABEL_LENGTH];
    char units[DEFAULT_UNITS_LENGTH];
    float min;
    float max;
    uint16_t sampleRate;
    uint8_t precision;
    uint8_t flags;
} ChannelConfig;

static_assert(sizeof(ChannelConfig) == 32);
static_assert(offsetof(ChannelConfig, label) == 0);
static_assert(offsetof(ChannelConfig, units) == 12);
static_assert(offsetof(ChannelConfig, min) == 20);
static_assert(offsetof(ChannelConfig, max) == 24);
static_assert(offsetof(ChannelConfig, sampleRate) == 28);
static_assert(offsetof(ChannelConfig, precision) == 30);
static_assert(offsetof(ChannelConfig, flags) == 31);
