// Lap channels: the lap statistics and the predictive timer.
#include "channelGetters.h"
#include "lap_stats.h"
#include "predictive_timer.h"

// Forwards lap channel reads to the lap statistics and the predictive timer, keeping no state
// here; the last lap, last sector and elapsed times are given in minutes.
float channel_get_distance_miles(void) {
    return getLapDistanceInMiles();
}
int32_t channel_get_lap_count(void) {
    return getLapCount();
}
float channel_get_lap_time(void) {
    return getLastLapTimeInMinutes();
}
int32_t channel_get_sector(void) {
    return getSector();
}
float channel_get_sector_time(void) {
    return getLastSectorTimeInMinutes();
}
float channel_get_predicted_time(void) {
    return getPredictedTimeInMinutes();
}
float channel_get_elapsed_time(void) {
    return lapstats_elapsed_time_minutes();
}
int32_t channel_get_current_lap(void) {
    return lapstats_current_lap();
}

// The running lap's start time, sector and current lap number are kept, so its timing goes on.
void channel_reset_lap_stats(void) {
    resetLapCount();
    lapstats_reset_distance();
}
