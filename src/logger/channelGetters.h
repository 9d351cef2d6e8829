// The value getters that sample records bind for families read by other modules,
// and the calls the logger task makes into them. Each family has its own small
// file (channelGetters_<family>.cpp) that forwards to the family's module; the
// channel table (channelFamilies.cpp) names the getter of each channel.
#pragma once

#include <stdint.h>

// Time channels: milliseconds since the scheduler started; UTC milliseconds since
// 1970 from the GPS time.
int32_t channel_get_uptime(void);
int64_t channel_get_utc_millis(void);

// Accelerometer and yaw (get_imu_sample), timer inputs (get_timer_sample), digital
// inputs (GPIO_get), PWM outputs (get_pwm_sample), OBD-II values
// (OBD2_get_current_PID_value); the argument is the index within the family.
float channel_get_imu(int channelIndex);
float channel_get_timer(int channelIndex);
int32_t channel_get_gpio(int channelIndex);
float channel_get_pwm(int channelIndex);
int32_t channel_get_obd2(int channelIndex);

// GPS snapshot.
float channel_get_latitude(void);
float channel_get_longitude(void);
float channel_get_speed_mph(void);
float channel_get_altitude(void);
int32_t channel_get_satellites(void);
int32_t channel_get_gps_quality(void);
float channel_get_dop(void);

// Lap statistics and the predictive timer.
float channel_get_distance_miles(void);
int32_t channel_get_lap_count(void);
float channel_get_lap_time(void);
int32_t channel_get_sector(void);
float channel_get_sector_time(void);
float channel_get_predicted_time(void);
float channel_get_elapsed_time(void);
int32_t channel_get_current_lap(void);

// Background sampling of the accelerometer filters (imu_sample_all).
void channel_imu_sample_all(void);
// Restart the lap count and the distance (resetLapCount, lapstats_reset_distance).
void channel_reset_lap_stats(void);
