// Track auto-detection: the stored track whose start is nearest, within 1000 m.
#pragma once

#include "geopoint.h"
#include "tracks.h"

#define AUTO_DETECT_MAX_DISTANCE 1000.0f

// The nearest track of the database, or `defaultTrack` when none is near enough.
const Track *auto_configure_track(const Track *defaultTrack, const GeoPoint *position);
