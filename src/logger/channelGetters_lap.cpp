// Lap channels: read 0 until the lap statistics and the predictive timer are part
// of the firmware; then forward to getLapDistanceInMiles, getLapCount,
// getLastLapTimeInMinutes, getSector, getLastSectorTimeInMinutes,
// getPredictedTimeInMinutes, lapstats_elapsed_time_minutes, lapstats_current_lap,
// resetLapCount and lapstats_reset_distance.
#include "channelGetters.h"

float channel_get_distance_miles(void) {
    return 0.0f;
}
int32_t channel_get_lap_count(void) {
    return 0;
}
float channel_get_lap_time(void) {
    return 0.0f;
}
int32_t channel_get_sector(void) {
    return 0;
}
float channel_get_sector_time(void) {
    return 0.0f;
}
float channel_get_predicted_time(void) {
    return 0.0f;
}
float channel_get_elapsed_time(void) {
    return 0.0f;
}
int32_t channel_get_current_lap(void) {
    return 0;
}

void channel_reset_lap_stats(void) {}
