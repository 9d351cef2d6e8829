// The eight analog inputs: background sampling into per-channel filters, the
// conversion to volts and the channel value by scaling mode. Channels 0 to 6 are
// 0-5 V sensor inputs; channel 7 measures the battery.
#pragma once

#include <stdint.h>

#include "ADC_device.h"
#include "filter.h"
#include "analogConfig.h"

extern Filter g_adc_filter[ADC_CHANNELS];
extern float g_adc_calibrations[ADC_CHANNELS];

// Starts each filter at 0 with the channel's filterAlpha, takes the calibrations,
// then initialises the converter. Returns 1. Later changes of filterAlpha or
// calibration take effect at the next start.
int ADC_init(const ADCConfig configs[CONFIG_ADC_CHANNELS]);

// One conversion of all eight channels, each fed to its filter (channels 0 to 7).
void ADC_sample_all(void);

// The filtered count of `channel` in volts, calibrated. `channel` must be 0..7;
// other channels read 0.
float ADC_read(unsigned int channel);

// The channel's value by its scaling mode: volts, volts x linearScaling, or the
// five-point map; -1 for an unknown mode (and for a channel outside 0..7).
float get_analog_sample(int channelId);

// The five-point map: clamps outside its raw range, interpolates inside it.
float get_mapped_value(float value, const ScalingMap *scalingMap);
