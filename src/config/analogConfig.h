// The analog inputs' settings: seven 0-5 V sensor inputs and the battery (channel 7),
// each with its scaling by mode (raw volts, linear, or a five-point map).
#pragma once

#include <stdint.h>

#include "channelConfig.h"

#define CONFIG_ADC_CHANNELS 8
#define ANALOG_SCALING_BINS 5
#define ADC_BATTERY_CHANNEL 7

typedef struct {
    float rawValues[ANALOG_SCALING_BINS];
    float scaledValues[ANALOG_SCALING_BINS];
} ScalingMap;

#define SCALING_MODE_RAW 0
#define SCALING_MODE_LINEAR 1
#define SCALING_MODE_MAP 2

typedef struct {
    ChannelConfig cfg;
    float linearScaling;
    float linearOffset;
    float filterAlpha;
    float calibration;
    uint8_t scalingMode;
    uint8_t padding[3];
    ScalingMap scalingMap;
} ADCConfig;

static_assert(sizeof(ScalingMap) == 40);
static_assert(offsetof(ScalingMap, scaledValues) == 20);
static_assert(sizeof(ADCConfig) == 92);
static_assert(offsetof(ADCConfig, linearScaling) == 32);
static_assert(offsetof(ADCConfig, linearOffset) == 36);
static_assert(offsetof(ADCConfig, filterAlpha) == 40);
static_assert(offsetof(ADCConfig, calibration) == 44);
static_assert(offsetof(ADCConfig, scalingMode) == 48);
static_assert(offsetof(ADCConfig, scalingMap) == 52);

// The working configuration's record of a channel, or none for an index out of range.
ADCConfig *getADCConfigChannel(int channel);
// Value rules applied by setters before they store a value.
uint8_t filterAnalogScalingMode(uint8_t mode);
