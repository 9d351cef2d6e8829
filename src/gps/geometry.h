// Flat-earth geometry over short ranges: distances in meters between points,
// circles around a point and one-shot triggers that arm once a position has
// left their circle.
#pragma once

#include "geopoint.h"

typedef struct {
    GeoPoint point;  // centre
    float radius;    // meters
} GeoCircle;

typedef struct {
    GeoCircle gc;
    bool tripped;  // a position outside gc has been seen since creation or reset
} GeoTrigger;

// 1 unless the point is (0, 0).
int isValidPoint(const GeoPoint *point);
// Degrees to radians, computed in double precision.
float toRad(float degrees);
// Equirectangular distance in meters; does not check its arguments.
float distPythag(const GeoPoint *a, const GeoPoint *b);

// For searches over many points a from one point: whether distPythag(a, from)
// is above a distance, told without a cosine per point where it surely is, so
// that points which cannot be near enough are passed by cheaply.
typedef struct {
    GeoPoint from;
    float fromLatitudeRad;  // toRad(from.latitude)
    double cosBase;         // its cosine less a margin
} DistanceFloor;
DistanceFloor distFloorFrom(const GeoPoint *from);
// True only when distPythag(a, &floor->from) > d; false when that is not sure.
bool distSurelyAbove(const DistanceFloor *floor, const GeoPoint *a, float d);

GeoCircle gc_createGeoCircle(GeoPoint point, float radius);
// A point exactly on the rim is inside.
bool gc_isPointInGeoCircle(const GeoPoint *point, GeoCircle gc);
// A valid centre and a radius above 0.
bool gc_isValidGeoCircle(GeoCircle gc);

GeoTrigger createGeoTrigger(const GeoCircle *gc);
// The tripped state after seeing `point`.
bool updateGeoTrigger(GeoTrigger *gt, const GeoPoint *point);
bool isGeoTriggerTripped(const GeoTrigger *gt);
void resetGeoTrigger(GeoTrigger *gt);
