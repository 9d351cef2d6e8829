// Launch control. Idle (no start time), armed (a start time inside the start
// area, not launched yet) and launched (the start time is final). Runs in the
// GPS task; lc_is_armed is read from other tasks (single words).
#include "launch_control.h"

#include <string.h>

#include "geometry.h"

static GeoCircle g_geoCircle;
static tiny_millis_t g_startTime = -1;
static bool g_hasLaunched;

void lc_reset(void) {
    g_startTime = -1;
    memset(&g_geoCircle, 0, sizeof(g_geoCircle));
    g_hasLaunched = false;
}

void lc_setup(const Track *track, float targetRadius) {
    lc_reset();
    g_geoCircle = gc_createGeoCircle(getStartPoint(track), targetRadius);
}

void lc_supplyGpsSnapshot(const GpsSnapshot *snapshot) {
    if (!gc_isValidGeoCircle(g_geoCircle) || g_hasLaunched) {
        return;
    }
    const GeoPoint *point = &snapshot->sample.point;
    const float speed = snapshot->sample.speed;
    const tiny_millis_t time = snapshot->deltaFirstFix;

    if (gc_isPointInGeoCircle(point, g_geoCircle)) {
        if (g_startTime == -1 || speed < LC_STANDING_SPEED_KPH) {
            g_startTime = time;
        }
    } else {
        g_hasLaunched = g_startTime != -1;
    }
}

bool lc_hasLaunched(void) {
    return g_hasLaunched;
}

bool lc_is_armed(void) {
    return g_startTime != -1 && !g_hasLaunched;
}

tiny_millis_t lc_getLaunchTime(void) {
    return g_hasLaunched ? g_startTime : -1;
}
