#include "geometry.h"

#include <math.h>

#define EARTH_RADIUS_M 6371000.0
#define DEGREES_TO_RADIANS 0.017453292519943295

int isValidPoint(const GeoPoint *point) {
    return (point->latitude != 0.0f || point->longitude != 0.0f) ? 1 : 0;
}

float toRad(float degrees) {
    return static_cast<float>(static_cast<double>(degrees) * DEGREES_TO_RADIANS);
}

// Each step keeps the precision it has on the unit: differences, sums and squares
// in single precision, cosine, square root and the final products in double.
float distPythag(const GeoPoint *a, const GeoPoint *b) {
    const float dLat = toRad(b->latitude - a->latitude);
    const float dLon = toRad(b->longitude - a->longitude);
    const float latA = toRad(a->latitude);
    const float latB = toRad(b->latitude);
    const float midLat = (latA + latB) * 0.5f;
    const float x =
        static_cast<float>(static_cast<double>(dLon) * cos(static_cast<double>(midLat)));
    const float sum = x * x + dLat * dLat;
    return static_cast<float>(sqrt(static_cast<double>(sum)) * EARTH_RADIUS_M);
}

// distPythag(a, b) is R * sqrt(x^2 + dLat^2), x = dLon * cos(mid latitude), with
// each single-precision step rounded: a few parts in 10^7 together, and at most
// about 1e-43 absolute where values fall below the normal range. The mid
// latitude lies within half the latitude difference of b's latitude, plus its
// rounding (6e-8 of the sum), and the cosine's slope is at most 1. The floor
// takes b's cosine less all that with room to spare (1e-6, 2e-7 of the
// latitude, 1e-7 of the difference), and gives up 1e-5 of the square and 1e-20
// square meters besides.
#define FLOOR_SCALE (EARTH_RADIUS_M * EARTH_RADIUS_M * (1.0 - 1e-5))

DistanceFloor distFloorFrom(const GeoPoint *from) {
    DistanceFloor floor;
    floor.from = *from;
    floor.fromLatitudeRad = toRad(from->latitude);
    const double latB = floor.fromLatitudeRad;
    floor.cosBase = cos(latB) - 1e-6 - 2e-7 * fabs(latB);
    return floor;
}

bool distSurelyAbove(const DistanceFloor *floor, const GeoPoint *a, float d) {
    const double limit = (static_cast<double>(d) * d + 1e-20) / FLOOR_SCALE;  // square radians
    const double dLat = toRad(floor->from.latitude - a->latitude);
    if (dLat * dLat > limit) {
        return true;
    }
    const double latA = toRad(a->latitude);
    const double c = floor->cosBase - (0.5 + 1e-7) * fabs(latA - floor->fromLatitudeRad);
    if (!(c > 0.0)) {
        return false;
    }
    const double x = toRad(floor->from.longitude - a->longitude) * c;
    return x * x + dLat * dLat > limit;
}

GeoCircle gc_createGeoCircle(GeoPoint point, float radius) {
    GeoCircle gc;
    gc.point = point;
    gc.radius = radius;
    return gc;
}

bool gc_isPointInGeoCircle(const GeoPoint *point, GeoCircle gc) {
    return distPythag(point, &gc.point) <= gc.radius;
}

bool gc_isValidGeoCircle(GeoCircle gc) {
    return isValidPoint(&gc.point) && gc.radius > 0.0f;
}

GeoTrigger createGeoTrigger(const GeoCircle *gc) {
    GeoTrigger gt;
    gt.gc = *gc;
    gt.tripped = false;
    return gt;
}

bool updateGeoTrigger(GeoTrigger *gt, const GeoPoint *point) {
    if (gt->tripped) {
        return true;
    }
    if (gc_isPointInGeoCircle(point, gt->gc)) {
        return false;
    }
    gt->tripped = true;
    return true;
}

bool isGeoTriggerTripped(const GeoTrigger *gt) {
    return gt->tripped;
}

void resetGeoTrigger(GeoTrigger *gt) {
    gt->tripped = false;
}
