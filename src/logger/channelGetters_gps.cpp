// GPS channels: read 0 until the GPS module is part of the firmware; then forward
// to GPS_getLatitude, GPS_getLongitude, getGpsSpeedInMph, getAltitude,
// GPS_getSatellitesUsedForPosition, GPS_getQuality and GPS_getDOP.
#include "channelGetters.h"

float channel_get_latitude(void) {
    return 0.0f;
}
float channel_get_longitude(void) {
    return 0.0f;
}
float channel_get_speed_mph(void) {
    return 0.0f;
}
float channel_get_altitude(void) {
    return 0.0f;
}
int32_t channel_get_satellites(void) {
    return 0;
}
int32_t channel_get_gps_quality(void) {
    return 0;
}
float channel_get_dop(void) {
    return 0.0f;
}
