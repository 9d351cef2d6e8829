// The value getters the channel table names. These tests build records' layouts
// and read configurations but never take a value, so every getter reads 0.
#include "channelGetters.h"
#include "virtual_channel.h"

// The index is left unnamed because the result ignores it: an index out of range reads 0 too.
float get_analog_sample(int) {
    return 0;
}
// Answers 0 even for an id that get_virtual_channel turns down with NULL.
float get_virtual_channel_value(int) {
    return 0;
}
// Return types must agree with the header's declarations, since C++ functions cannot differ in
// return type alone.
int32_t channel_get_uptime(void) {
    return 0;
}
// The one 64-bit getter here; the others return float or int32_t.
int64_t channel_get_utc_millis(void) {
    return 0;
}
float channel_get_imu(int) {
    return 0;
}
float channel_get_timer(int) {
    return 0;
}
int32_t channel_get_gpio(int) {
    return 0;
}
float channel_get_pwm(int) {
    return 0;
}
int32_t channel_get_obd2(int) {
    return 0;
}
float channel_get_latitude(void) {
    return 0;
}
float channel_get_longitude(void) {
    return 0;
}
float channel_get_speed_mph(void) {
    return 0;
}
float channel_get_altitude(void) {
    return 0;
}
int32_t channel_get_satellites(void) {
    return 0;
}
int32_t channel_get_gps_quality(void) {
    return 0;
}
float channel_get_dop(void) {
    return 0;
}
float channel_get_distance_miles(void) {
    return 0;
}
int32_t channel_get_lap_count(void) {
    return 0;
}
float channel_get_lap_time(void) {
    return 0;
}
int32_t channel_get_sector(void) {
    return 0;
}
float channel_get_sector_time(void) {
    return 0;
}
float channel_get_predicted_time(void) {
    return 0;
}
float channel_get_elapsed_time(void) {
    return 0;
}
int32_t channel_get_current_lap(void) {
    return 0;
}
