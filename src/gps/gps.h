// The GPS receiver: NMEA sentences from the GPS port become the unit's position,
// speed and UTC time. The GPS task is the only writer; every other task reads the
// state through the getters below.
#pragma once

#include <stdint.h>

#include "dateTime.h"
#include "geometry.h"
#include "geopoint.h"
#include "serial.h"

typedef enum {
    GPS_QUALITY_NO_FIX = 0,
    GPS_QUALITY_2D = 1,
    GPS_QUALITY_3D = 2,
    GPS_QUALITY_3D_DGNSS = 3,
} GpsSignalQuality;

typedef enum {
    GPS_STATUS_NOT_INIT = 0,
    GPS_STATUS_PROVISIONED = 1,
    GPS_STATUS_ERROR = 2,
} gps_status_t;

typedef enum {
    GPS_MSG_SUCCESS = 0,
    GPS_MSG_TIMEOUT = 1,
    GPS_MSG_NONE = 2,
} gps_msg_result_t;

typedef struct {
    GpsSignalQuality quality;  // from GGA
    GeoPoint point;            // from RMC, decimal degrees
    millis_t time;             // UTC ms since 1970 from RMC; 0 when not a valid date
    float speed;               // km/h
    float altitude;            // GGA altitude as received (meters)
    uint8_t satellites;        // satellites used, from GGA
    uint8_t fixMode;           // reserved, 0
    float DOP;                 // HDOP, from GGA
} GpsSample;

typedef struct {
    GpsSample sample;             // the latest accepted fix
    tiny_millis_t deltaFirstFix;  // sample.time - time of the first fix (low 32 bits)
    GeoPoint previousPoint;       // point of the accepted fix before this one
} GpsSnapshot;

#define GPS_LINE_BUFFER_SIZE 200
// Size handed to the port's line read: at most 198 characters and the NUL.
#define GPS_LINE_READ_SIZE 199
#define GPS_LED 1
#define GPS_LED_FLASH_FIX 5
#define GPS_LED_FLASH_NO_FIX 50
// The largest step back of the extrapolated UTC time that a late fix is held
// over; a fix further behind starts the clock again from its own time.
#define GPS_MAX_HELD_STEP_MS 1000

// Cycle
gps_status_t GPS_init(uint8_t targetSampleRate, Serial *serial);
int GPS_processUpdate(Serial *serial);
void GPS_sample_update(const GpsSample *sample);
// 1 when the first `len` characters of `data` carry a correct "*hh" checksum.
int checksumValid(const char *data, int len);

// Sentence parsing, used by the device side on the line buffer (split in place).
void parseGGA(char *sentence, GpsSample *sample);
void parseRMC(char *sentence, GpsSample *sample);
// Decimal integer of at most `len` (<= 3) characters of `field` from `offset` on,
// never reading past the field's end; 0 when nothing is there.
int atoiOffsetLenSafe(const char *field, int offset, int len);
// Milliseconds of an NMEA time field's fraction, read by its number of digits
// (".5" 500, ".25" 250, ".125" 125; digits past the third are dropped); 0 when
// the field has no fraction.
int nmeaMilliseconds(const char *field);

// The module-facing side: prepare the module, and read sentences until a cycle ends.
gps_status_t GPS_receiver_init(uint8_t targetSampleRate, Serial *serial);
gps_msg_result_t GPS_receiver_get_update(GpsSample *sample, Serial *serial);

// Getters, callable from any task.
gps_status_t GPS_getStatus(void);
bool isGpsDataCold(void);
float GPS_getLatitude(void);
float GPS_getLongitude(void);
float getAltitude(void);
int GPS_getQuality(void);
float GPS_getDOP(void);
int GPS_getSatellitesUsedForPosition(void);
float getGPSSpeed(void);
float getGpsSpeedInMph(void);
millis_t getLastFix(void);
GeoPoint getGeoPoint(void);
GpsSnapshot getGpsSnapshot(void);
millis_t getMillisSinceEpoch(void);
long long getMillisSinceEpochAsLongLong(void);
tiny_millis_t getMillisSinceFirstFix(void);
// getGeoPoint() and then getMillisSinceFirstFix(), read together.
GeoPoint getGeoPointAndMillisSinceFirstFix(tiny_millis_t *millisSinceFirstFix);

// Raw sentence logging: when on, every line read from the port is copied to the
// diagnostic log at INFO.
void setGpsDataLogging(bool enable);
bool isGpsDataLogging(void);

// Who takes the GPS task's fixes: `start` once as the task begins, `cycle` with
// the snapshot of each completed cycle of sentences. The unit's consumer is the
// lap statistics (lapStats_init, lapstats_processUpdate), handed in by start-up.
typedef struct {
    void (*start)(void);
    void (*cycle)(const GpsSnapshot *snapshot);
} GpsConsumer;

// The GPS task ("GPSTask", 200 words), handing its fixes to `consumer` (kept;
// none: the fixes are only kept in the snapshot).
void startGPSTask(int priority, const GpsConsumer *consumer);

// Shell command: logGpsData <1|0>.
void LogGpsData(Serial *serial, unsigned int argc, char **argv);
