// A position in decimal degrees, south and west negative; (0, 0) means no point.
#pragma once

typedef struct {
    float latitude;
    float longitude;
} GeoPoint;

static_assert(sizeof(GeoPoint) == 8, "GeoPoint is two floats in persisted records");
