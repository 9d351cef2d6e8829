// GPS channels: the GPS snapshot.
#include "channelGetters.h"
#include "gps.h"

float channel_get_latitude(void) {
    return GPS_getLatitude();
}
float channel_get_longitude(void) {
    return GPS_getLongitude();
}
float channel_get_speed_mph(void) {
    return getGpsSpeedInMph();
}
// The receiver reports metres; the altitude channel is in feet, as its factory
// units say.
float channel_get_altitude(void) {
    return getAltitude() / 0.3048f;
}
int32_t channel_get_satellites(void) {
    return GPS_getSatellitesUsedForPosition();
}
int32_t channel_get_gps_quality(void) {
    return GPS_getQuality();
}
float channel_get_dop(void) {
    return GPS_getDOP();
}
