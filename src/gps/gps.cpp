// The receiver's state and update cycle, and the getters every task reads it with.
//
// The GPS task is the only writer. A snapshot replacement (with the uptime it was
// taken at) and every multi-word read happen inside one short critical section,
// so no reader sees half of an update; single 32-bit fields are read directly.
#include <string.h>

#include "LED.h"
#include "dateTime.h"
#include "gps.h"
#include "kernel.h"
#include "modp_atonum.h"

static GpsSnapshot g_gpsSnapshot;
static millis_t g_timeFirstFix;
static tiny_millis_t g_uptimeAtSample;
// The latest extrapolated UTC time handed to a reader (see extrapolatedTime).
static millis_t g_utcReported;
static int g_flashCount;
static gps_status_t gps_status;
static volatile bool g_enableGpsDataLogging;

#define KPH_TO_MPH 0.621371192

gps_status_t GPS_init(uint8_t targetSampleRate, Serial *serial) {
    vPortEnterCritical();
    memset(&g_gpsSnapshot, 0, sizeof(g_gpsSnapshot));
    g_timeFirstFix = 0;
    g_uptimeAtSample = 0;
    g_utcReported = 0;
    vPortExitCritical();
    g_flashCount = 0;
    gps_status = GPS_receiver_init(targetSampleRate, serial);
    return gps_status;
}

// Lit for one cycle in every 5 with a fix, one in every 50 without.
static void flashGpsStatusLed(GpsSignalQuality quality) {
    if (g_flashCount == 0) {
        LED_disable(GPS_LED);
    }
    g_flashCount++;
    const int target = quality != GPS_QUALITY_NO_FIX ? GPS_LED_FLASH_FIX : GPS_LED_FLASH_NO_FIX;
    if (g_flashCount >= target) {
        LED_enable(GPS_LED);
        g_flashCount = 0;
    }
}

int GPS_processUpdate(Serial *serial) {
    GpsSample sample;
    memset(&sample, 0, sizeof(sample));
    const gps_msg_result_t result = GPS_receiver_get_update(&sample, serial);
    flashGpsStatusLed(sample.quality);
    if (result == GPS_MSG_SUCCESS) {
        GPS_sample_update(&sample);
    }
    return result;
}

// Uptime differences stay right across the 32-bit wrap.
static int32_t uptimeSince(tiny_millis_t now, tiny_millis_t then) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

void GPS_sample_update(const GpsSample *sample) {
    if (sample->quality == GPS_QUALITY_NO_FIX) {
        return;
    }
    const tiny_millis_t uptime = getUptime();
    vPortEnterCritical();
    if (g_timeFirstFix != 0 && sample->time == 0) {
        // A fix without a date once the time base is set would put the clock
        // back to 1970: keep the last good fix instead.
        vPortExitCritical();
        return;
    }
    if (g_timeFirstFix != 0 && sample->time < g_gpsSnapshot.sample.time) {
        // The receiver's clock stepped back (a receiver restarted, a new session
        // of a recording): move the time base with it, so the time since the
        // first fix runs on by the unit's own uptime since the last fix instead
        // of stepping back, and the lap timing on that time goes on.
        const int32_t since = uptimeSince(uptime, g_uptimeAtSample);
        const millis_t elapsed = since > 0 ? since : 0;
        g_timeFirstFix = sample->time - (g_gpsSnapshot.sample.time - g_timeFirstFix) - elapsed;
        if (g_timeFirstFix == 0) {
            g_timeFirstFix = -1;  // 0 would read as "no fix yet"
        }
    }
    const GeoPoint previous = g_gpsSnapshot.sample.point;
    g_gpsSnapshot.sample = *sample;
    g_uptimeAtSample = uptime;
    if (g_timeFirstFix == 0) {
        g_timeFirstFix = sample->time;
    }
    g_gpsSnapshot.deltaFirstFix = static_cast<tiny_millis_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(sample->time - g_timeFirstFix)));
    g_gpsSnapshot.previousPoint = previous;
    vPortExitCritical();
}

// Each byte of x that is zero marked by its top bit, the others clear (exact:
// no carry runs between the bytes).
static inline uint64_t zeroBytes(uint64_t x) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & low7) + low7) | x | low7);
}

int checksumValid(const char *data, int len) {
    const uint64_t ones = 0x0101010101010101ull;
    int i = 0;
    // Eight characters at a time while none of them ends the scan: all of them
    // XORed, and the parity of the '$' among them kept to take them out again.
    uint64_t wide = 0;
    uint64_t dollars = 0;
    for (; i + 8 <= len - 1; i += 8) {
        uint64_t word;
        memcpy(&word, data + i, sizeof word);
        if ((zeroBytes(word) | zeroBytes(word ^ (ones * '*'))) != 0) {
            break;
        }
        wide ^= word;
        dollars ^= zeroBytes(word ^ (ones * '$'));
    }
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    uint8_t checksum = static_cast<uint8_t>(wide);
    if (__builtin_parityll(dollars)) {
        checksum ^= static_cast<uint8_t>('$');
    }
    for (; i < len - 1; ++i) {
        const char c = data[i];
        if (c == '*' || c == '\0') {
            break;
        }
        if (c != '$') {
            checksum ^= static_cast<uint8_t>(c);
        }
    }
    // The two digits must follow a "*" inside the text: a scan that stopped at
    // the terminator has nothing valid to read after it.
    if (len <= i + 2 || data[i] != '*' || data[i + 1] == '\0' || data[i + 2] == '\0') {
        return 0;
    }
    return modp_xtoc(data + i + 1) == checksum ? 1 : 0;
}

gps_status_t GPS_getStatus(void) {
    return gps_status;
}

bool isGpsDataCold(void) {
    vPortEnterCritical();
    const bool cold = g_timeFirstFix == 0;
    vPortExitCritical();
    return cold;
}

float GPS_getLatitude(void) {
    return g_gpsSnapshot.sample.point.latitude;
}

float GPS_getLongitude(void) {
    return g_gpsSnapshot.sample.point.longitude;
}

float getAltitude(void) {
    return g_gpsSnapshot.sample.altitude;
}

int GPS_getQuality(void) {
    return g_gpsSnapshot.sample.quality;
}

float GPS_getDOP(void) {
    return g_gpsSnapshot.sample.DOP;
}

int GPS_getSatellitesUsedForPosition(void) {
    return g_gpsSnapshot.sample.satellites;
}

float getGPSSpeed(void) {
    return g_gpsSnapshot.sample.speed;
}

float getGpsSpeedInMph(void) {
    return static_cast<float>(static_cast<double>(getGPSSpeed()) * KPH_TO_MPH);
}

millis_t getLastFix(void) {
    vPortEnterCritical();
    const millis_t time = g_gpsSnapshot.sample.time;
    vPortExitCritical();
    return time;
}

GeoPoint getGeoPoint(void) {
    vPortEnterCritical();
    const GeoPoint point = g_gpsSnapshot.sample.point;
    vPortExitCritical();
    return point;
}

GpsSnapshot getGpsSnapshot(void) {
    vPortEnterCritical();
    const GpsSnapshot copy = g_gpsSnapshot;
    vPortExitCritical();
    return copy;
}

// The extrapolated UTC time and the first fix it is measured from, read together.
//
// Sentences reach the unit with some jitter, so a fix can be read later after
// its predecessor than the receiver's period, and the time extrapolated from the
// earlier fix has then run past the new fix's own time. Readers never see the
// clock step back over such a gap: the time holds at the latest value handed out
// until the extrapolation from the new fix catches up with it. A larger step back
// (a new time from the receiver) is taken as it is.
// The body of extrapolatedTime, inside the caller's critical section.
static millis_t extrapolatedTimeLocked(tiny_millis_t uptime, millis_t *firstFixOut) {
    const millis_t firstFix = g_timeFirstFix;
    millis_t time = 0;
    if (firstFix != 0) {
        time = g_gpsSnapshot.sample.time +
               static_cast<millis_t>(uptimeSince(uptime, g_uptimeAtSample));
        if (time < g_utcReported && g_utcReported - time < GPS_MAX_HELD_STEP_MS) {
            time = g_utcReported;
        } else {
            g_utcReported = time;
        }
    }
    *firstFixOut = firstFix;
    return time;
}

static millis_t extrapolatedTime(millis_t *firstFixOut) {
    const tiny_millis_t uptime = getUptime();
    vPortEnterCritical();
    const millis_t time = extrapolatedTimeLocked(uptime, firstFixOut);
    vPortExitCritical();
    return time;
}

static tiny_millis_t sinceFirstFix(millis_t now, millis_t firstFix) {
    if (firstFix == 0) {
        return 0;
    }
    return static_cast<tiny_millis_t>(static_cast<uint32_t>(static_cast<uint64_t>(now - firstFix)));
}

millis_t getMillisSinceEpoch(void) {
    millis_t firstFix;
    return extrapolatedTime(&firstFix);
}

long long getMillisSinceEpochAsLongLong(void) {
    return getMillisSinceEpoch();
}

tiny_millis_t getMillisSinceFirstFix(void) {
    millis_t firstFix;
    const millis_t now = extrapolatedTime(&firstFix);
    return sinceFirstFix(now, firstFix);
}

GeoPoint getGeoPointAndMillisSinceFirstFix(tiny_millis_t *millisSinceFirstFix) {
    const tiny_millis_t uptime = getUptime();
    millis_t firstFix;
    vPortEnterCritical();
    const GeoPoint point = g_gpsSnapshot.sample.point;
    const millis_t now = extrapolatedTimeLocked(uptime, &firstFix);
    vPortExitCritical();
    *millisSinceFirstFix = sinceFirstFix(now, firstFix);
    return point;
}

void setGpsDataLogging(bool enable) {
    g_enableGpsDataLogging = enable;
}

bool isGpsDataLogging(void) {
    return g_enableGpsDataLogging;
}
