// Lap statistics: start, sector and finish detection against the active track,
// lap count, lap and sector times, elapsed lap time and lap distance. Updated by
// the GPS task after every GPS cycle; the getters read single words.
#pragma once

#include <stdint.h>

#include "dateTime.h"
#include "gps.h"
#include "tracks.h"

typedef enum {
    TRACK_STATUS_WAITING_TO_CONFIG = 0,
    TRACK_STATUS_FIXED_CONFIG = 1,
    TRACK_STATUS_AUTO_DETECTED = 2,
} track_status_t;

// Meters per degree of latitude, for the configured track radius.
#define METERS_PER_DEGREE_LATITUDE 110574.27
#define TRIGGER_RADIUS_FACTOR 3.0f

void lapStats_init(void);
void lapstats_processUpdate(const GpsSnapshot *snapshot);
void lapstats_config_changed(void);
void lapstats_reset_distance(void);
void resetLapCount(void);

// The configured radius (degrees of latitude) in meters.
float degrees_to_meters(float degrees);

track_status_t lapstats_get_track_status(void);
int32_t lapstats_get_selected_track_id(void);
bool lapstats_lap_in_progress(void);
int lapstats_current_lap(void);
int getLapCount(void);
int getSector(void);
tiny_millis_t getLastLapTime(void);
tiny_millis_t getLastSectorTime(void);
int getAtStartFinish(void);
float getLastLapTimeInMinutes(void);
float getLastSectorTimeInMinutes(void);
float lapstats_elapsed_time_minutes(void);
float getLapDistance(void);  // kilometres
float getLapDistanceInMiles(void);
