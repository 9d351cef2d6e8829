// The module-facing side of the receiver: sentences are read line by line from
// the GPS port into one static buffer and split there in place. The module is
// used as it comes; nothing is sent to it.
#include <string.h>

#include "gps.h"
#include "modp_atonum.h"
#include "printk.h"

#define KNOTS_TO_KPH 1.852
// "$GPxxx," - the parsers start after the sentence head.
#define SENTENCE_HEAD_LENGTH 7
#define MIN_SENTENCE_LENGTH 5

static char g_GPSdataLine[GPS_LINE_BUFFER_SIZE];

// What one output cycle said beyond the sample itself, so that its end can tell
// whether GGA and RMC describe the same moment and the RMC a usable position.
// Cleared when a cycle starts; written by the two parsers.
static struct {
    int32_t ggaTimeOfDay;  // ms since midnight from the GGA time, -1 when absent
    int32_t rmcTimeOfDay;  // ms since midnight from the RMC time, -1 when absent
    bool rmcSeen;          // an RMC sentence came in this cycle
    bool rmcActive;        // its status was "A" (data valid)
    bool rmcPosition;      // its latitude and longitude fields were both present
    // Which of the values below a sentence of this cycle gave; an empty or
    // absent field leaves its value unknown, and an accepted fix then keeps the
    // last fix's value for it.
    bool satellitesKnown;
    bool dopKnown;
    bool altitudeKnown;
    bool speedKnown;
} g_cycle;

static void clearCycle(void) {
    g_cycle.ggaTimeOfDay = -1;
    g_cycle.rmcTimeOfDay = -1;
    g_cycle.rmcSeen = false;
    g_cycle.rmcActive = false;
    g_cycle.rmcPosition = false;
    g_cycle.satellitesKnown = false;
    g_cycle.dopKnown = false;
    g_cycle.altitudeKnown = false;
    g_cycle.speedKnown = false;
}

// True when the field has more than `offset` characters.
static bool longerThan(const char *field, size_t offset) {
    for (size_t i = 0; i <= offset; ++i) {
        if (field[i] == '\0') {
            return false;
        }
    }
    return true;
}

int atoiOffsetLenSafe(const char *field, int offset, int len) {
    char buffer[4] = {0, 0, 0, 0};
    if (len > 3) {
        len = 3;
    }
    if (offset < 0 || len <= 0 || !longerThan(field, static_cast<size_t>(offset))) {
        return 0;
    }
    int value = 0;
    bool digits = true;
    for (int i = 0; i < len && field[offset + i] != '\0'; ++i) {
        buffer[i] = field[offset + i];
        digits = digits && buffer[i] >= '0' && buffer[i] <= '9';
        value = value * 10 + (buffer[i] - '0');
    }
    // Plain digits (the usual case) read as they stand; anything else as modp_atoi reads it.
    return digits ? value : modp_atoi(buffer);
}

int nmeaMilliseconds(const char *field) {
    const char *dot = strchr(field, '.');
    if (dot == NULL) {
        return 0;
    }
    int value = 0;
    int digits = 0;
    for (const char *p = dot + 1; digits < 3 && *p >= '0' && *p <= '9'; ++p, ++digits) {
        value = value * 10 + (*p - '0');
    }
    for (; digits < 3; ++digits) {
        value *= 10;
    }
    return value;
}

// Milliseconds since midnight of an hhmmss[.s[s[s]]] field; -1 when it is empty.
static int32_t timeOfDay(const char *field) {
    if (field[0] == '\0') {
        return -1;
    }
    return ((atoiOffsetLenSafe(field, 0, 2) * 60 + atoiOffsetLenSafe(field, 2, 2)) * 60 +
            atoiOffsetLenSafe(field, 4, 2)) *
               1000 +
           nmeaMilliseconds(field);
}

// The decimal number from character `offset` of the field on; 0 when the field
// is shorter than that.
static float atofFrom(const char *field, size_t offset) {
    return longerThan(field, offset) ? modp_atof(field + offset) : 0.0f;
}

void parseGGA(char *sentence, GpsSample *sample) {
    char *field = sentence + SENTENCE_HEAD_LENGTH;
    int index = 0;
    for (char *p = field; *p != '\0'; ++p) {
        if (*p != ',') {
            continue;
        }
        *p = '\0';
        switch (index) {
            case 0:
                g_cycle.ggaTimeOfDay = timeOfDay(field);
                break;
            case 5: {
                const int fix = modp_atoi(field);
                sample->quality = fix == 1   ? GPS_QUALITY_2D
                                  : fix == 2 ? GPS_QUALITY_3D
                                             : GPS_QUALITY_NO_FIX;
                break;
            }
            case 6:
                sample->satellites = static_cast<uint8_t>(modp_atoi(field));
                g_cycle.satellitesKnown = field[0] != '\0';
                break;
            case 7:
                sample->DOP = modp_atof(field);
                g_cycle.dopKnown = field[0] != '\0';
                break;
            case 8:
                sample->altitude = modp_atof(field);
                g_cycle.altitudeKnown = field[0] != '\0';
                break;
            default:
                break;
        }
        ++index;
        field = p + 1;
    }
}

void parseRMC(char *sentence, GpsSample *sample) {
    char *field = sentence + SENTENCE_HEAD_LENGTH;
    int index = 0;
    float latitude = 0.0f;
    float longitude = 0.0f;
    DateTime dt;
    memset(&dt, 0, sizeof(dt));
    bool haveLatitude = false;
    bool haveLongitude = false;
    g_cycle.rmcSeen = true;
    g_cycle.rmcActive = false;

    for (char *p = field; *p != '\0'; ++p) {
        if (*p != ',') {
            continue;
        }
        *p = '\0';
        switch (index) {
            case 0:  // hhmmss.sss
                dt.hour = static_cast<int8_t>(atoiOffsetLenSafe(field, 0, 2));
                dt.minute = static_cast<int8_t>(atoiOffsetLenSafe(field, 2, 2));
                dt.second = static_cast<int8_t>(atoiOffsetLenSafe(field, 4, 2));
                // The fraction has as many digits as the module gives: ".5",
                // ".50" and ".500" are all half a second.
                dt.millisecond = static_cast<int16_t>(nmeaMilliseconds(field));
                g_cycle.rmcTimeOfDay = timeOfDay(field);
                break;
            case 1:
                g_cycle.rmcActive = field[0] == 'A';
                break;
            case 2: {  // ddmm.mmmm
                haveLatitude = field[0] != '\0';
                const float degrees = static_cast<float>(atoiOffsetLenSafe(field, 0, 2));
                const float minutes = atofFrom(field, 2);
                latitude = degrees + minutes / 60.0f;
                break;
            }
            case 3:
                if (field[0] == 'S') {
                    latitude = -latitude;
                }
                break;
            case 4: {  // dddmm.mmmm
                haveLongitude = field[0] != '\0';
                const float degrees = static_cast<float>(atoiOffsetLenSafe(field, 0, 3));
                const float minutes = atofFrom(field, 3);
                longitude = degrees + minutes / 60.0f;
                break;
            }
            case 5:
                if (field[0] == 'W') {
                    longitude = -longitude;
                }
                break;
            case 6:
                sample->speed =
                    static_cast<float>(static_cast<double>(modp_atof(field)) * KNOTS_TO_KPH);
                g_cycle.speedKnown = field[0] != '\0';
                break;
            case 8:  // ddmmyy
                dt.day = static_cast<int8_t>(atoiOffsetLenSafe(field, 0, 2));
                dt.month = static_cast<int8_t>(atoiOffsetLenSafe(field, 2, 2));
                dt.year = static_cast<int16_t>(2000 + atoiOffsetLenSafe(field, 4, 2));
                break;
            default:
                break;
        }
        ++index;
        field = p + 1;
    }
    sample->point.latitude = latitude;
    sample->point.longitude = longitude;
    sample->time = getMillisecondsSinceUnixEpoch(dt);
    g_cycle.rmcPosition = haveLatitude && haveLongitude;
}

// A cycle is a fix only when its RMC is valid data with a position and both
// sentences describe the same moment; otherwise the quality the GGA gave (which
// may belong to another epoch) is dropped and the snapshot stays as it was.
// A fix whose sentences left satellites, HDOP, altitude or speed empty (a
// receiver that sends some sentences only every other second, or gives no
// value for a field now and then) keeps the last fix's value for it: an empty
// field is unknown, not a measured 0.
static void checkCycle(GpsSample *sample) {
    if (sample->quality == GPS_QUALITY_NO_FIX) {
        return;
    }
    const bool sameMoment = g_cycle.ggaTimeOfDay < 0 || g_cycle.rmcTimeOfDay < 0 ||
                            g_cycle.ggaTimeOfDay == g_cycle.rmcTimeOfDay;
    if (!g_cycle.rmcSeen || !g_cycle.rmcActive || !g_cycle.rmcPosition || !sameMoment) {
        sample->quality = GPS_QUALITY_NO_FIX;
        return;
    }
    if (!g_cycle.satellitesKnown || !g_cycle.dopKnown || !g_cycle.altitudeKnown ||
        !g_cycle.speedKnown) {
        const GpsSample last = getGpsSnapshot().sample;
        if (!g_cycle.satellitesKnown) {
            sample->satellites = last.satellites;
        }
        if (!g_cycle.dopKnown) {
            sample->DOP = last.DOP;
        }
        if (!g_cycle.altitudeKnown) {
            sample->altitude = last.altitude;
        }
        if (!g_cycle.speedKnown) {
            sample->speed = last.speed;
        }
    }
}

gps_status_t GPS_receiver_init(uint8_t targetSampleRate, Serial *serial) {
    (void)targetSampleRate;
    (void)serial;
    return GPS_STATUS_PROVISIONED;
}

static bool isAcceptableLine(const char *line, int length) {
    return length > MIN_SENTENCE_LENGTH - 1 && checksumValid(line, length) &&
           strncmp(line, "$GP", 3) == 0;
}

enum SentenceKind { SENTENCE_GGA, SENTENCE_VTG, SENTENCE_RMC, SENTENCE_OTHER };

// What a sentence body (after "$GP") is taken for: the first of "GGA,", "VTG,",
// "GSA," or "GSV,", "RMC," found anywhere in it, in that order. Where the body
// starts with one of them and has no 'G' after its first four characters, the
// start decides: every tag before RMC holds a 'G', and none of them can begin
// at characters 1 to 3 when character 3 is the comma.
static SentenceKind sentenceKind(const char *body) {
    if (body[0] != '\0' && body[1] != '\0' && body[2] != '\0' && body[3] == ',') {
        if (strncmp(body, "GGA", 3) == 0) {
            return SENTENCE_GGA;
        }
        if (strchr(body + 4, 'G') == NULL) {
            if (strncmp(body, "VTG", 3) == 0) {
                return SENTENCE_VTG;
            }
            if (strncmp(body, "GSA", 3) == 0 || strncmp(body, "GSV", 3) == 0) {
                return SENTENCE_OTHER;
            }
            if (strncmp(body, "RMC", 3) == 0) {
                return SENTENCE_RMC;
            }
        }
    }
    if (strstr(body, "GGA,") != NULL) {
        return SENTENCE_GGA;
    }
    if (strstr(body, "VTG,") != NULL) {
        return SENTENCE_VTG;
    }
    if (strstr(body, "GSA,") != NULL || strstr(body, "GSV,") != NULL) {
        return SENTENCE_OTHER;
    }
    if (strstr(body, "RMC,") != NULL) {
        return SENTENCE_RMC;
    }
    return SENTENCE_OTHER;
}

gps_msg_result_t GPS_receiver_get_update(GpsSample *sample, Serial *serial) {
    if (serial == NULL) {
        return GPS_MSG_NONE;
    }
    clearCycle();
    for (;;) {
        g_GPSdataLine[0] = '\0';
        serial->get_line(g_GPSdataLine, GPS_LINE_READ_SIZE);
        g_GPSdataLine[GPS_LINE_READ_SIZE] = '\0';
        const int length = static_cast<int>(strlen(g_GPSdataLine));
        if (isGpsDataLogging()) {
            printk(INFO, g_GPSdataLine);
        }
        if (!isAcceptableLine(g_GPSdataLine, length)) {
            printk_str_msg(TRACE, "GPS: corrupt frame: ", g_GPSdataLine);
            continue;
        }
        switch (sentenceKind(g_GPSdataLine + 3)) {
            case SENTENCE_GGA:
                parseGGA(g_GPSdataLine, sample);
                break;
            case SENTENCE_VTG:
                checkCycle(sample);
                return GPS_MSG_SUCCESS;
            case SENTENCE_RMC:
                parseRMC(g_GPSdataLine, sample);
                break;
            case SENTENCE_OTHER:  // satellite details and the rest are not used
                break;
        }
    }
}
