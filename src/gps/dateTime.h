// Calendar and clock arithmetic: broken-down UTC dates to epoch milliseconds and
// back, durations as fractional minutes and seconds, and the uptime clock.
#pragma once

#include <stdint.h>

// UTC milliseconds since 1970-01-01 00:00:00.000 (or any 64-bit millisecond count).
typedef int64_t millis_t;
// Milliseconds for uptime and durations (laps, sectors, time since the first fix).
typedef int32_t tiny_millis_t;

typedef struct {
    int16_t millisecond;  // 0-999
    int8_t second;        // 0-59
    int8_t minute;        // 0-59
    int8_t hour;          // 0-23
    int8_t day;           // 1-31
    int8_t month;         // 1-12
    int16_t year;         // 1900-2099
} DateTime;

// Kernel tick count x 5, in 32 bits (wraps after about 24.8 days).
tiny_millis_t getUptime(void);
int getUptimeAsInt(void);

bool isLeapYear(int year);
unsigned int getDaysInMonth(int month, bool leapYear);
// Days from 1 January to the first day of `month` in `year`.
unsigned int getDayCountUpToMonthWithYear(int month, int year);
// Days from 1 January of `beforeYear` to 1 January of `year`; 0 when year <= beforeYear.
unsigned int getDayCountUpToYearSinceYear(int year, int beforeYear);
unsigned int getDayCountUpToYearSinceUnixEpoch(int year);

bool inRange(int val, int min, int max);
bool isValidDateTime(DateTime dt);
// 0 for a DateTime that fails isValidDateTime.
millis_t getMillisecondsSinceUnixEpoch(DateTime dt);
// For millis >= 0.
void getDateTimeFromEpochMillis(DateTime *dt, millis_t millis);

// `later` - `earlier` on the 32-bit millisecond clocks (uptime, time since the
// first fix): wraps as the clocks do, so a duration stays right across a wrap
// and a jump in GPS time never overflows.
inline tiny_millis_t tinyMillisBetween(tiny_millis_t later, tiny_millis_t earlier) {
    return static_cast<tiny_millis_t>(static_cast<uint32_t>(later) -
                                      static_cast<uint32_t>(earlier));
}

float tinyMillisToMinutes(tiny_millis_t millis);
float tinyMillisToSeconds(tiny_millis_t millis);
