// The accelerometer and yaw-rate sensor: four physical channels (X, Y, Z, yaw)
// sampled in the background into moving averages, and four logical channels,
// each a physical channel with a zero value, a sign and an enable, in g or
// degrees per second.
#pragma once

#include <stdint.h>

#include "filter.h"
#include "imuConfig.h"

#define IMU_CHANNEL_X 0
#define IMU_CHANNEL_Y 1
#define IMU_CHANNEL_Z 2
#ifndef IMU_CHANNEL_YAW
#define IMU_CHANNEL_YAW 3
#endif
#define IMU_CHANNELS 4
// Fresh reads per channel in a zero calibration.
#define IMU_CALIBRATION_SAMPLES 1000

// One filter per physical channel, fed with raw 12-bit counts.
extern Filter g_imu_filter[IMU_CHANNELS];

// The chip, then the filters (filter i takes ImuConfigs[i].filterAlpha, value 0).
// Returns 1.
int imu_init(const ImuConfig configs[CONFIG_IMU_CHANNELS]);
// The filters only, after the host changed accelerometer settings. Returns 1.
int imu_soft_init(const ImuConfig configs[CONFIG_IMU_CHANNELS]);
// Feeds one fresh read of each physical channel, 0 to 3, to its filter.
void imu_sample_all(void);
// The raw count of a physical channel; 0 for channels other than 0..3.
int imu_read(int channel);
// The logical channel's value: (filtered count - zeroValue) / counts per unit,
// negated when inverted, 0 when disabled or for an unknown mode.
float imu_read_value(uint8_t channel, ImuConfig *ic);
// imu_read_value of logical channel `channelId` with its configuration; 0 for a
// channel outside 0..3.
float get_imu_sample(int channelId);
// Measures the zero values of all four logical channels of the unit at rest
// and level, and stores them in the working configuration (entry 2 keeps 1 g).
void imu_calibrate_zero(void);
