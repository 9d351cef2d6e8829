// The CAN bus's settings and the OBD-II channels read over it.
#pragma once

#include <stdint.h>

#include "channelConfig.h"

#define CONFIG_CAN_CHANNELS 1
#define OBD2_CHANNELS 20

typedef struct {
    uint8_t enabled;
    uint8_t padding[3];
    int32_t baud[CONFIG_CAN_CHANNELS];
} CANConfig;

typedef struct {
    ChannelConfig cfg;
    uint16_t pid;
    uint8_t padding[2];
} PidConfig;

typedef struct {
    uint8_t enabled;
    uint8_t obd2SampleRate;
    uint16_t enabledPids;
    PidConfig pids[OBD2_CHANNELS];
} OBD2Config;

static_assert(sizeof(CANConfig) == 8);
static_assert(offsetof(CANConfig, baud) == 4);
static_assert(sizeof(PidConfig) == 36);
static_assert(offsetof(PidConfig, pid) == 32);
static_assert(sizeof(OBD2Config) == 724);
static_assert(offsetof(OBD2Config, obd2SampleRate) == 1);
static_assert(offsetof(OBD2Config, enabledPids) == 2);
static_assert(offsetof(OBD2Config, pids) == 4);

// The working configuration's OBD-II settings.
OBD2Config *getObd2Config(void);
