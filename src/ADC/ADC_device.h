// Device operations of the board's analog-to-digital converter, implemented by the board.
#pragma once

#define ADC_CHANNELS 8
#define ADC_MAX_COUNT 1023
// Channels 0 to 6 are 0-5 V sensor inputs; this one measures the battery.
#define ADC_DEVICE_BATTERY_CHANNEL 7

// Volts per count of the board's input circuits.
#define ADC_SCALING_SENSOR 0.0048875f  // 5.0 / 1023
#define ADC_SCALING_BATTERY 0.0171f    // about 17.5 V full scale

int ADC_device_init(void);
// One conversion of all enabled channels; eight 10-bit results (0..1023).
void ADC_device_sample_all(unsigned int *a0, unsigned int *a1, unsigned int *a2, unsigned int *a3,
                           unsigned int *a4, unsigned int *a5, unsigned int *a6, unsigned int *a7);
// Volts per count of `channel`.
float ADC_device_get_channel_scaling(unsigned int channel);
