// The accelerometer and yaw channels' settings: mode, physical channel, zero value
// and filter.
#pragma once

#include <stdint.h>

#include "channelConfig.h"

#define CONFIG_IMU_CHANNELS 4
#define IMU_CHANNEL_YAW 3

#define IMU_MODE_DISABLED 0
#define IMU_MODE_NORMAL 1
#define IMU_MODE_INVERTED 2

typedef struct {
    ChannelConfig cfg;
    uint8_t mode;
    uint8_t physicalChannel;
    int16_t zeroValue;
    float filterAlpha;
} ImuConfig;

static_assert(sizeof(ImuConfig) == 40);
static_assert(offsetof(ImuConfig, mode) == 32);
static_assert(offsetof(ImuConfig, physicalChannel) == 33);
static_assert(offsetof(ImuConfig, zeroValue) == 34);
static_assert(offsetof(ImuConfig, filterAlpha) == 36);

// The working configuration's record of a channel, or none for an index out of range.
ImuConfig *getImuConfigChannel(int channel);
// Value rules applied by setters before they store a value.
uint8_t filterImuChannel(int channel);
uint8_t filterImuMode(int mode);
