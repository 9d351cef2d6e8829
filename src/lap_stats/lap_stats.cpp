// Lap statistics. Everything here runs in the GPS task except
// lapstats_config_changed, resetLapCount and lapstats_reset_distance, which store
// single words; the getters read single words.
#include "lap_stats.h"

#include "auto_track.h"
#include "geometry.h"
#include "launch_control.h"
#include "loggerConfig.h"
#include "predictive_timer.h"
#include "printk.h"

// While 0, the next update with usable GPS data goes to lapstats_setup instead of lap timing.
static volatile int g_configured;
static volatile track_status_t g_track_status = TRACK_STATUS_WAITING_TO_CONFIG;
// NULL until setup finds a track. A configuration change leaves the old pointer in place until the
// next setup replaces it.
static const Track *volatile g_activeTrack;
static int g_start_finish_enabled;
static int g_sector_enabled;
static GeoTrigger g_start_geo_trigger;
static GeoTrigger g_finish_geo_trigger;
static tiny_millis_t g_lapStartTimestamp = -1;
// A lap is in progress: its own state, since a start time (milliseconds since
// the first fix, 32 bits) reads negative once that time has wrapped.
static volatile bool g_lapInProgress;
// Counts laps started, while g_lapCount counts laps finished: during the third lap they read 3 and
// 2. resetLapCount clears only the latter.
static int g_lap;
static volatile int g_lapCount;
static tiny_millis_t g_lastLapTime;
static tiny_millis_t g_elapsed_lap_time;
// Index of the sector being driven, which is also the index of the sector point that ends it; -1
// until the first lap starts.
static int g_sector = -1;
static tiny_millis_t g_lastSectorTimestamp;
static tiny_millis_t g_lastSectorTime;
static volatile float g_distance;
// The segment of the last update's snapshot: a cycle without a fix hands the
// same snapshot on again, and its segment must not count twice.
static GeoPoint g_distanceFrom, g_distanceTo;
static int g_atStartFinish;

float degrees_to_meters(float degrees) {
    return static_cast<float>(static_cast<double>(degrees) * METERS_PER_DEGREE_LATITUDE);
}

// Read again on each update, so the circles tested there follow the working configuration, while
// the geo triggers keep the radius they were given at setup.
static float targetRadius(void) {
    return degrees_to_meters(getWorkingLoggerConfig()->TrackConfigs.radius);
}

static void forget_distance_segment(void) {
    g_distanceFrom = GeoPoint{0.0f, 0.0f};
    g_distanceTo = GeoPoint{0.0f, 0.0f};
}

void lapstats_reset_distance(void) {
    g_distance = 0.0f;
}

void resetLapCount(void) {
    g_lapCount = 0;
}

void lapStats_init(void) {
    g_configured = 0;
    g_activeTrack = NULL;
    g_lapStartTimestamp = -1;
    g_lapInProgress = false;
    g_lap = 0;
    g_lapCount = 0;
    g_lastLapTime = 0;
    g_elapsed_lap_time = 0;
    g_sector = -1;
    g_lastSectorTimestamp = 0;
    g_lastSectorTime = 0;
    g_atStartFinish = 0;
    forget_distance_segment();
    lapstats_reset_distance();
    resetPredictiveTimer();
}

// Only marks the setup as stale; the GPS task rebuilds the track state on a later update. The lap
// counters and the last times are kept.
void lapstats_config_changed(void) {
    g_configured = 0;
    g_track_status = TRACK_STATUS_WAITING_TO_CONFIG;
}

static bool isCircuit(const Track *track) {
    return track->track_type == 0;
}

// Lap timing needs both points; with either one invalid, lapstats_location_updated returns before
// doing any work.
static int isStartFinishEnabled(const Track *track) {
    return isFinishPointValid(track) && isStartPointValid(track);
}

// Sectors come from the track's sector points alone: a track without any has no
// sector timing (as with the sector time channel off), rather than counting
// every update inside the finish circle as a boundary.
static int isSectorTrackingEnabled(const Track *track) {
    const LoggerConfig *config = getWorkingLoggerConfig();
    if (!isStartFinishEnabled(track) || config->LapConfigs.sectorTimeCfg.sampleRate == 0) {
        return 0;
    }
    return getSectorCount(track) > 0;
}

static void setupGeoTriggers(const Track *track, float triggerRadius) {
    const GeoCircle start = gc_createGeoCircle(getStartPoint(track), triggerRadius);
    const GeoCircle finish = gc_createGeoCircle(getFinishPoint(track), triggerRadius);
    g_start_geo_trigger = createGeoTrigger(&start);
    g_finish_geo_trigger = createGeoTrigger(&finish);
}

// Chooses the track and prepares everything that depends on it: the enable flags, launch control
// and the two triggers. It runs in place of lap timing for that update.
static void lapstats_setup(const GpsSnapshot *snapshot) {
    const float radius = targetRadius();
    LoggerConfig *config = getWorkingLoggerConfig();
    const bool autoDetect = config->TrackConfigs.auto_detect != 0;
    const Track *track;
    if (autoDetect) {
        track = auto_configure_track(NULL, &snapshot->sample.point);
    } else {
        g_track_status = TRACK_STATUS_FIXED_CONFIG;
        printk(INFO, "track: using fixed config");
        track = &config->TrackConfigs.track;
    }
    g_activeTrack = track;
    // With no track detected, g_configured stays 0, so the next update searches again from its own
    // position.
    if (track == NULL) {
        return;
    }
    if (autoDetect) {
        g_track_status = TRACK_STATUS_AUTO_DETECTED;
    }
    g_start_finish_enabled = isStartFinishEnabled(track);
    g_sector_enabled = isSectorTrackingEnabled(track);
    lc_reset();
    lc_setup(track, radius);
    setupGeoTriggers(track, radius * TRIGGER_RADIUS_FACTOR);
    g_configured = 1;
}

static bool lapInProgress(void) {
    return g_lapInProgress;
}

// Stops changing once the lap ends. As it runs before the finish check, it then holds the same
// time as g_lastLapTime until the next lap starts.
static void update_elapsed_time(tiny_millis_t now) {
    if (lapInProgress()) {
        g_elapsed_lap_time = tinyMillisBetween(now, g_lapStartTimestamp);
    }
}

// Exact float comparison is enough here, because a repeated snapshot carries identical values.
static bool samePoint(const GeoPoint *a, const GeoPoint *b) {
    return a->latitude == b->latitude && a->longitude == b->longitude;
}

static void update_distance(const GpsSnapshot *snapshot) {
    const GeoPoint *previous = &snapshot->previousPoint;
    const GeoPoint *position = &snapshot->sample.point;
    // A cycle without a fix hands the last update's snapshot on again.
    const bool repeated =
        samePoint(previous, &g_distanceFrom) && samePoint(position, &g_distanceTo);
    // Stored outside a lap too: the update that starts a lap has already recorded its segment, so
    // a repeat of that snapshot adds nothing to the new lap.
    g_distanceFrom = *previous;
    g_distanceTo = *position;
    if (repeated || !lapInProgress()) {
        return;
    }
    if (isValidPoint(previous) && isValidPoint(position)) {
        // Metres to kilometres: a 25 m segment adds 0.025.
        g_distance = g_distance + distPythag(previous, position) / 1000.0f;
    }
}

static bool isAtPoint(const GeoPoint *position, GeoPoint target, float radius) {
    return gc_isPointInGeoCircle(position, gc_createGeoCircle(target, radius));
}

// Closes the current sector and opens the next. With a lap started at 10000 and boundaries at
// 35000 and 50000, the sector times are 25000 and 15000. The difference must be taken before the
// timestamp is overwritten.
static void sectorBoundaryEvent(tiny_millis_t now) {
    printk_int_msg(DEBUG, "Sector boundary ", g_sector);
    g_lastSectorTime = tinyMillisBetween(now, g_lastSectorTimestamp);
    g_lastSectorTimestamp = now;
    g_sector++;
}

// The sector points in their order; the last sector (from the last point to the
// finish) is closed by the finish itself, once per lap.
static void processSectorLogic(const GpsSnapshot *snapshot, tiny_millis_t now, float radius) {
    // With two sector points, indexes 0 and 1 are closed here; at 2 this returns and the finish
    // closes the sector. Only the next point in order is tested, so a missed point holds the index
    // until the finish.
    if (!g_sector_enabled || !lapInProgress() || g_sector >= getSectorCount(g_activeTrack)) {
        return;
    }
    const GeoPoint boundary = getSectorGeoPointAtIndex(g_activeTrack, g_sector);
    if (!isAtPoint(&snapshot->sample.point, boundary, radius)) {
        return;
    }
    sectorBoundaryEvent(now);
}

static void end_lap_timing(tiny_millis_t now) {
    // Must come before the start time is cleared, since the lap time is measured from it.
    g_lastLapTime = tinyMillisBetween(now, g_lapStartTimestamp);
    g_lapStartTimestamp = -1;
    g_lapInProgress = false;
}

// A lap ends only when the finish trigger has tripped since the lap began and the position is
// inside the finish circle.
static void processFinishLogic(const GpsSnapshot *snapshot, tiny_millis_t now, float radius) {
    if (!lapInProgress() || !isGeoTriggerTripped(&g_finish_geo_trigger)) {
        return;
    }
    if (!isAtPoint(&snapshot->sample.point, getFinishPoint(g_activeTrack), radius)) {
        return;
    }
    if (g_sector_enabled) {
        sectorBoundaryEvent(now);
    }
    printk_int_msg(DEBUG, "Finished Lap ", g_lapCount);
    g_lapCount = g_lapCount + 1;
    end_lap_timing(now);
    finishLap(snapshot);
    // On a circuit the start trigger is left as it is, so processStartLogic can begin the next lap
    // within this same update. On other tracks it must trip again before another run can start.
    if (!isCircuit(g_activeTrack)) {
        resetGeoTrigger(&g_start_geo_trigger);
    }
}

// Shared by both kinds of start. The first sector is timed from the lap's start, and resetting the
// finish trigger keeps the lap from ending until that trigger trips anew. With a launch, the time
// passed in is the launch time rather than the current update's.
static void _lap_started_event(tiny_millis_t time, const GeoPoint *startPoint, float distance) {
    g_lap++;
    g_lapStartTimestamp = time;
    g_lapInProgress = true;
    startLap(startPoint, time);
    g_elapsed_lap_time = 0;
    g_lastSectorTimestamp = time;
    g_sector = 0;
    g_distance = distance;
    resetGeoTrigger(&g_finish_geo_trigger);
}

static void lap_started_normal_event(const GpsSnapshot *snapshot, tiny_millis_t now) {
    printk_int_msg(DEBUG, "Start Lap ", g_lapCount);
    _lap_started_event(now, &snapshot->sample.point, 0.0f);
}

static void lap_started_launched_event(const GpsSnapshot *snapshot, float radius) {
    // A launch still held from an earlier start would begin this lap at once with the old time, so
    // launch control is armed again first.
    if (lc_hasLaunched()) {
        lc_reset();
        lc_setup(g_activeTrack, radius);
    }
    lc_supplyGpsSnapshot(snapshot);
    if (!lc_hasLaunched()) {
        return;
    }
    const tiny_millis_t launchTime = lc_getLaunchTime();
    const GeoPoint start = getStartPoint(g_activeTrack);
    // The lap is timed from the launch but recognised at the present position, so the straight
    // line already covered from the start point is credited: 12 m gives 0.012 km.
    const float distance = distPythag(&start, &snapshot->sample.point);
    printk_int_msg(DEBUG, "Start lap w/launch ", g_lapCount);
    _lap_started_event(launchTime, &start, distance / 1000.0f);
}

// Once a lap has been counted, a circuit starts the next one directly. The first lap, and each run
// on other tracks, waits for launch control, as does the next start after resetLapCount.
static void processStartLogic(const GpsSnapshot *snapshot, tiny_millis_t now, float radius) {
    if (lapInProgress() || !isGeoTriggerTripped(&g_start_geo_trigger)) {
        return;
    }
    if (g_lapCount > 0 && isCircuit(g_activeTrack)) {
        lap_started_normal_event(snapshot, now);
    } else {
        lap_started_launched_event(snapshot, radius);
    }
}

// The order matters: triggers are updated before the checks that read them, time and distance are
// brought up to date before a finish can close the lap, and the finish precedes the start so that
// one update can end a lap and begin another.
static void lapstats_location_updated(const GpsSnapshot *snapshot) {
    const float radius = targetRadius();
    if (!g_start_finish_enabled) {
        return;
    }
    const tiny_millis_t now = snapshot->deltaFirstFix;
    updateGeoTrigger(&g_start_geo_trigger, &snapshot->sample.point);
    updateGeoTrigger(&g_finish_geo_trigger, &snapshot->sample.point);
    update_elapsed_time(now);
    update_distance(snapshot);
    addGpsSample(snapshot);
    processSectorLogic(snapshot, now, radius);
    processFinishLogic(snapshot, now, radius);
    processStartLogic(snapshot, now, radius);
}

// Cold GPS data is ignored altogether, so neither setup nor timing acts on it.
void lapstats_processUpdate(const GpsSnapshot *snapshot) {
    if (isGpsDataCold()) {
        return;
    }
    if (!g_configured) {
        lapstats_setup(snapshot);
        return;
    }
    lapstats_location_updated(snapshot);
}

track_status_t lapstats_get_track_status(void) {
    return g_track_status;
}

// 0 stands for no track selected.
int32_t lapstats_get_selected_track_id(void) {
    const Track *track = g_activeTrack;
    return track != NULL ? track->trackId : 0;
}

bool lapstats_lap_in_progress(void) {
    return lapInProgress();
}

int lapstats_current_lap(void) {
    return g_lap;
}

int getLapCount(void) {
    return g_lapCount;
}

int getSector(void) {
    return g_sector;
}

// Keeps the previous lap's time throughout the next lap; 0 until a lap has finished.
tiny_millis_t getLastLapTime(void) {
    return g_lastLapTime;
}

tiny_millis_t getLastSectorTime(void) {
    return g_lastSectorTime;
}

int getAtStartFinish(void) {
    return g_atStartFinish;
}

// Milliseconds to minutes: 90000 reads as 1.5.
float getLastLapTimeInMinutes(void) {
    return tinyMillisToMinutes(g_lastLapTime);
}

float getLastSectorTimeInMinutes(void) {
    return tinyMillisToMinutes(g_lastSectorTime);
}

float lapstats_elapsed_time_minutes(void) {
    return tinyMillisToMinutes(g_elapsed_lap_time);
}

// In kilometres; the value stays after the finish until the next start or a reset.
float getLapDistance(void) {
    return g_distance;
}

// For example, 5 km reads as about 3.107 miles.
float getLapDistanceInMiles(void) {
    return static_cast<float>(static_cast<double>(g_distance) * 0.621371);
}
