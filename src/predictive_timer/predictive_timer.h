// Predictive lap timer: records a sparse trace of each lap and predicts the lap
// in progress against the trace of the fastest lap. Recording runs in the GPS
// task, the prediction in the task that samples the predicted time channel.
#pragma once

#include <stdint.h>

#include "dateTime.h"
#include "geopoint.h"
#include "gps.h"

#define PT_BUFFER_SIZE 96
#define PT_INITIAL_POLL_INTERVAL 5000
// A prediction at or below this many ms is not believed.
#define PT_MIN_PREDICTION 9999

typedef struct {
    GeoPoint point;
    tiny_millis_t time;  // ms since the start of its lap
} PtTimeLoc;

static_assert(sizeof(PtTimeLoc) == 12);

typedef enum {
    DISABLED = 0,
    RECORDING = 1,
    FULL = 2,
} Status;

void resetPredictiveTimer(void);
void startLap(const GeoPoint *point, tiny_millis_t time);
bool addGpsSample(const GpsSnapshot *snapshot);
void finishLap(const GpsSnapshot *snapshot);
tiny_millis_t getSplitAgainstFastLap(const GeoPoint *point, tiny_millis_t currentTime);
tiny_millis_t getPredictedTime(const GeoPoint *point, tiny_millis_t currentTime);
float getPredictedTimeInMinutes(void);
float distPctBtwnTwoPoints(const GeoPoint *s, const GeoPoint *e, const GeoPoint *m);
// The first of `count` (> 0) trace samples at the least distPythag from point.
int pt_closestSample(const PtTimeLoc *trace, int count, const GeoPoint *point);
bool inBounds(float value);

// Inspection (status message, tests).
Status pt_getStatus(void);
int pt_getFastLapIndex(void);
tiny_millis_t pt_getFastLapTime(void);
tiny_millis_t pt_getPollInterval(void);
int pt_getBufferIndex(void);
// A copy of fast-lap sample `index` (0 <= index < fast lap count); false otherwise.
bool pt_getFastLapSample(int index, PtTimeLoc *out);
