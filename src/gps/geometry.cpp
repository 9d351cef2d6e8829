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
