// Predictive lap timer.
//
// Two trace buffers swap roles: the one that recorded a new fastest lap becomes
// the fast lap and the old fast lap's buffer records the next lap. Nothing is
// copied.
//
// Recording (startLap, addGpsSample, finishLap) runs in the GPS task; the
// prediction runs in the logger task. A prediction must walk one consistent fast
// lap: its buffer, sample count and time, and a trace nobody writes while it is
// walked. So:
//  - the fast-lap triple (fastLap, fastLapIndex, fastLapTime) and the recording
//    buffer change together, inside one critical section, and every change bumps
//    g_fastLapGeneration;
//  - the prediction takes the triple and the generation in one critical section,
//    walks the trace without holding it, then checks the generation again. The
//    fast buffer is never written while it is the fast lap; it only becomes the
//    recording buffer in a swap, which changes the generation first. An unchanged
//    generation therefore proves that the walked trace was intact; a changed one
//    makes the prediction walk the new fast lap (a swap takes a whole lap, so one
//    retry settles it), and if even that is disturbed the last split stands.
#include "predictive_timer.h"

#include <string.h>

#include "geometry.h"
#include "kernel.h"

#define POLL_INTERVAL_DIVISOR 106.66666666666666  // 96 slots at 90 % use
#define FULL_USAGE_LIMIT 0.8
#define PREDICTION_ATTEMPTS 2

static PtTimeLoc buff1[PT_BUFFER_SIZE];
static PtTimeLoc buff2[PT_BUFFER_SIZE];
static PtTimeLoc *currLap = buff1;
static PtTimeLoc *fastLap = buff2;
static int buffIndex;
static int fastLapIndex;
static tiny_millis_t fastLapTime;
static tiny_millis_t currLapStartTime;
static tiny_millis_t pollInterval = PT_INITIAL_POLL_INTERVAL;
static volatile tiny_millis_t lastPredictedDelta;
static volatile tiny_millis_t lastPredictedTime;
static Status status = DISABLED;
static volatile uint32_t g_fastLapGeneration;

// One consistent view of the fast lap, taken by the prediction.
typedef struct {
    const PtTimeLoc *trace;
    int count;
    tiny_millis_t time;
    tiny_millis_t lapStartTime;
    uint32_t generation;
} FastLapView;

static void takeFastLapView(FastLapView *view) {
    vPortEnterCritical();
    view->trace = fastLap;
    view->count = fastLapIndex;
    view->time = fastLapTime;
    view->lapStartTime = currLapStartTime;
    view->generation = g_fastLapGeneration;
    vPortExitCritical();
}

static bool viewStillValid(const FastLapView *view) {
    vPortEnterCritical();
    const bool valid = view->generation == g_fastLapGeneration;
    vPortExitCritical();
    return valid;
}

void resetPredictiveTimer(void) {
    vPortEnterCritical();
    status = DISABLED;
    buffIndex = 0;
    fastLapIndex = 0;
    fastLapTime = 0;
    lastPredictedTime = 0;
    lastPredictedDelta = 0;
    currLapStartTime = 0;
    pollInterval = PT_INITIAL_POLL_INTERVAL;
    g_fastLapGeneration = g_fastLapGeneration + 1;
    vPortExitCritical();
}

static bool insertTimeLocSample(const GeoPoint *point, tiny_millis_t time) {
    if (buffIndex >= PT_BUFFER_SIZE) {
        return false;
    }
    currLap[buffIndex].point = *point;
    currLap[buffIndex].time = tinyMillisBetween(time, currLapStartTime);
    buffIndex++;
    return true;
}

void startLap(const GeoPoint *point, tiny_millis_t time) {
    if (status != DISABLED) {
        return;
    }
    status = RECORDING;
    currLapStartTime = time;
    lastPredictedDelta = 0;
    lastPredictedTime = 0;
    buffIndex = 0;
    insertTimeLocSample(point, time);
}

bool addGpsSample(const GpsSnapshot *snapshot) {
    if (status != RECORDING) {
        return false;
    }
    const tiny_millis_t t = snapshot->deltaFirstFix;
    const tiny_millis_t lastTime = buffIndex > 0 ? currLap[buffIndex - 1].time : 0;
    if (tinyMillisBetween(tinyMillisBetween(t, currLapStartTime), lastTime) < pollInterval) {
        return false;
    }
    if (!insertTimeLocSample(&snapshot->sample.point, t)) {
        status = FULL;
        return false;
    }
    return true;
}

static void setNewFastLap(tiny_millis_t lapTime) {
    if (fastLapTime > 0 && lapTime > fastLapTime) {
        return;
    }
    vPortEnterCritical();
    PtTimeLoc *finished = currLap;
    currLap = finished == buff1 ? buff2 : buff1;
    fastLap = finished;
    fastLapIndex = buffIndex;
    fastLapTime = lapTime;
    g_fastLapGeneration = g_fastLapGeneration + 1;
    vPortExitCritical();
}

static void adjustPollInterval(tiny_millis_t lapTime) {
    if (fastLapIndex == 0) {
        return;
    }
    const float usage = static_cast<float>(buffIndex) / static_cast<float>(PT_BUFFER_SIZE);
    if (static_cast<double>(usage) <= FULL_USAGE_LIMIT || status == FULL) {
        pollInterval = static_cast<tiny_millis_t>(lapTime / POLL_INTERVAL_DIVISOR);
    }
}

void finishLap(const GpsSnapshot *snapshot) {
    if (status == DISABLED) {
        return;
    }
    const tiny_millis_t t = snapshot->deltaFirstFix;
    if (buffIndex > PT_BUFFER_SIZE - 1) {
        buffIndex = PT_BUFFER_SIZE - 1;
    }
    insertTimeLocSample(&snapshot->sample.point, t);
    const tiny_millis_t lapTime = tinyMillisBetween(t, currLapStartTime);
    setNewFastLap(lapTime);
    adjustPollInterval(lapTime);
    status = DISABLED;
}

bool inBounds(float value) {
    return value >= 0.0f && value <= 1.0f;
}

float distPctBtwnTwoPoints(const GeoPoint *s, const GeoPoint *e, const GeoPoint *m) {
    const float distSM = distPythag(s, m);
    const float distME = distPythag(m, e);
    const float distSE = distPythag(s, e);
    const float projected =
        (distSM * distSM + distSE * distSE - distME * distME) / (distSE + distSE);
    return projected / distSE;
}

// The sample closest on the last walk: the car has moved on a little since, so
// it is near the closest again. Only a starting bound (any value in range does),
// so callers in several tasks may share it without a lock.
static volatile int g_closestHint;

int pt_closestSample(const PtTimeLoc *trace, int count, const GeoPoint *point) {
    int closest = 0;
    float closestDistance = distPythag(&trace[0].point, point);
    // A sample farther than the hinted one cannot be the closest, and one farther
    // than the closest so far cannot take its place: such samples are passed by
    // on a floor under their distance. The first sample at the least distance
    // is the answer, as a walk through every distance gives it.
    int hint = g_closestHint;
    float hintDistance = closestDistance;
    if (hint > 0 && hint < count) {
        hintDistance = distPythag(&trace[hint].point, point);
    } else {
        hint = 0;
    }
    float bound = hintDistance < closestDistance ? hintDistance : closestDistance;
    const DistanceFloor floor = distFloorFrom(point);
    for (int i = 1; i < count; ++i) {
        if (distSurelyAbove(&floor, &trace[i].point, bound)) {
            continue;
        }
        const float distance = i == hint ? hintDistance : distPythag(&trace[i].point, point);
        if (distance < closestDistance) {
            closest = i;
            closestDistance = distance;
            if (distance < bound) {
                bound = distance;
            }
        }
    }
    g_closestHint = closest;
    return closest;
}

// The fast-lap sample next to the closest one, on the side the point lies; -1
// when the point projects onto neither neighbouring segment.
static int findSecondPt(const PtTimeLoc *trace, int count, int closest, const GeoPoint *point) {
    const float after = closest + 1 < count ? distPctBtwnTwoPoints(&trace[closest].point,
                                                                   &trace[closest + 1].point, point)
                                            : -1.0f;
    const float before =
        closest > 0 ? distPctBtwnTwoPoints(&trace[closest].point, &trace[closest - 1].point, point)
                    : -1.0f;
    if (inBounds(after)) {
        return closest + 1;
    }
    if (inBounds(before)) {
        return closest - 1;
    }
    return -1;
}

// Truncated toward zero; a value beyond the 32-bit range (which only time
// stamps from a jump in GPS time can give) stops at its end.
static tiny_millis_t truncateToMillis(float value) {
    if (!(value > -2147483648.0f)) {
        return INT32_MIN;
    }
    if (value >= 2147483648.0f) {
        return INT32_MAX;
    }
    return static_cast<tiny_millis_t>(value);
}

// Where on one view's trace a point lies, as the fast lap's time there; false
// when the point is off the trace.
static bool fastTimeAt(const FastLapView *view, const GeoPoint *point, tiny_millis_t *fastTime) {
    const int closest = pt_closestSample(view->trace, view->count, point);
    const int second = findSecondPt(view->trace, view->count, closest, point);
    if (second < 0) {
        return false;
    }
    const PtTimeLoc *a = &view->trace[closest];
    const PtTimeLoc *b = &view->trace[second];
    if (b->time < a->time) {
        const PtTimeLoc *swap = a;
        a = b;
        b = swap;
    }
    const float percentage = distPctBtwnTwoPoints(&a->point, &b->point, point);
    if (!inBounds(percentage)) {
        return false;
    }
    *fastTime = truncateToMillis(static_cast<float>(a->time) +
                                 static_cast<float>(tinyMillisBetween(b->time, a->time)) *
                                     percentage);
    return true;
}

// The last walk of the trace: the position changes at the GPS rate while the
// prediction is asked for on every tick, and a walk depends only on the point
// and the fast lap (which an unchanged generation proves unchanged). Callers in
// several tasks share it under a sequence count: odd while it is written, and a
// reader that sees it odd or changed walks the trace itself.
static struct {
    volatile uint32_t sequence;
    uint32_t generation;
    const PtTimeLoc *trace;
    int count;
    GeoPoint point;
    bool onTrace;
    tiny_millis_t fastTime;
} g_lastWalk = {0, 0, NULL, 0, {0.0f, 0.0f}, false, 0};

static inline void compilerBarrier(void) {
    __asm__ volatile("" ::: "memory");
}

static bool samePoint(const GeoPoint *a, const GeoPoint *b) {
    return memcmp(a, b, sizeof(GeoPoint)) == 0;
}

static bool recalledWalk(const FastLapView *view, const GeoPoint *point, bool *onTrace,
                         tiny_millis_t *fastTime) {
    const uint32_t before = g_lastWalk.sequence;
    compilerBarrier();
    if ((before & 1u) != 0 || g_lastWalk.trace == NULL ||
        g_lastWalk.generation != view->generation || g_lastWalk.trace != view->trace ||
        g_lastWalk.count != view->count || !samePoint(&g_lastWalk.point, point)) {
        return false;
    }
    *onTrace = g_lastWalk.onTrace;
    *fastTime = g_lastWalk.fastTime;
    compilerBarrier();
    return g_lastWalk.sequence == before;
}

static void rememberWalk(const FastLapView *view, const GeoPoint *point, bool onTrace,
                         tiny_millis_t fastTime) {
    g_lastWalk.sequence = g_lastWalk.sequence + 1;
    compilerBarrier();
    g_lastWalk.generation = view->generation;
    g_lastWalk.trace = view->trace;
    g_lastWalk.count = view->count;
    g_lastWalk.point = *point;
    g_lastWalk.onTrace = onTrace;
    g_lastWalk.fastTime = fastTime;
    compilerBarrier();
    g_lastWalk.sequence = g_lastWalk.sequence + 1;
}

// Splits against the view it walked; also reports that view's lap time.
static tiny_millis_t splitAgainstFastLap(const GeoPoint *point, tiny_millis_t currentTime,
                                         tiny_millis_t *fastTime) {
    for (int attempt = 0; attempt < PREDICTION_ATTEMPTS; ++attempt) {
        FastLapView view;
        takeFastLapView(&view);
        *fastTime = view.time;
        if (view.count == 0) {
            return lastPredictedDelta;
        }
        bool onTrace = false;
        tiny_millis_t fast = 0;
        const bool recalled = recalledWalk(&view, point, &onTrace, &fast);
        if (!recalled) {
            onTrace = fastTimeAt(&view, point, &fast);
        }
        if (!viewStillValid(&view)) {
            continue;
        }
        if (!recalled) {
            rememberWalk(&view, point, onTrace, fast);
        }
        if (!onTrace) {
            return lastPredictedDelta;
        }
        const tiny_millis_t split =
            tinyMillisBetween(fast, tinyMillisBetween(currentTime, view.lapStartTime));
        lastPredictedDelta = split;
        return split;
    }
    return lastPredictedDelta;
}

tiny_millis_t getSplitAgainstFastLap(const GeoPoint *point, tiny_millis_t currentTime) {
    tiny_millis_t fastTime;
    return splitAgainstFastLap(point, currentTime, &fastTime);
}

tiny_millis_t getPredictedTime(const GeoPoint *point, tiny_millis_t currentTime) {
    tiny_millis_t fastTime = 0;
    const tiny_millis_t split = splitAgainstFastLap(point, currentTime, &fastTime);
    const tiny_millis_t predicted = tinyMillisBetween(fastTime, split);
    if (predicted > PT_MIN_PREDICTION) {
        lastPredictedTime = predicted;
        return predicted;
    }
    return lastPredictedTime;
}

float getPredictedTimeInMinutes(void) {
    tiny_millis_t sinceFirstFix;
    const GeoPoint point = getGeoPointAndMillisSinceFirstFix(&sinceFirstFix);
    return tinyMillisToMinutes(getPredictedTime(&point, sinceFirstFix));
}

Status pt_getStatus(void) {
    return status;
}

int pt_getFastLapIndex(void) {
    return fastLapIndex;
}

tiny_millis_t pt_getFastLapTime(void) {
    return fastLapTime;
}

tiny_millis_t pt_getPollInterval(void) {
    return pollInterval;
}

int pt_getBufferIndex(void) {
    return buffIndex;
}

bool pt_getFastLapSample(int index, PtTimeLoc *out) {
    vPortEnterCritical();
    const bool present = index >= 0 && index < fastLapIndex;
    if (present) {
        *out = fastLap[index];
    }
    vPortExitCritical();
    return present;
}
