// Launch control: finds when a standing (or rolling) start really began, as the
// last moment the vehicle was nearly still inside the start area.
#pragma once

#include "dateTime.h"
#include "gps.h"
#include "tracks.h"

// Below this speed (km/h) the vehicle counts as standing.
#define LC_STANDING_SPEED_KPH 3.0f

void lc_reset(void);
void lc_setup(const Track *track, float targetRadius);
void lc_supplyGpsSnapshot(const GpsSnapshot *snapshot);
bool lc_hasLaunched(void);
bool lc_is_armed(void);
tiny_millis_t lc_getLaunchTime(void);
