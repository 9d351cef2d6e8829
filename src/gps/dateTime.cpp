/*
 * Converts between calendar dates and milliseconds since 1970 in integer arithmetic, and supplies
 * the uptime clock from the kernel ticks. Going to milliseconds, a date is range-checked first,
 * then whole days come from a month table and a closed year formula. Going back, the count is
 * moved to start in 1601 and divided into ever smaller year blocks. No function keeps state
 * between calls.
 */
#include "dateTime.h"

#include "kernel.h"

#define MS_PER_TICK 5u
#define SECONDS_PER_DAY 86400
#define SECONDS_1601_TO_1970 11644473600ull
#define SECONDS_PER_400_YEARS 12622780800ull
#define SECONDS_PER_100_YEARS 3155673600ull
#define SECONDS_PER_4_YEARS 126230400ull
#define SECONDS_PER_YEAR 31536000ull

// Cumulative days at the start of each month; the last entry is the year's length.
static const unsigned int daysSinceJan1st[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

tiny_millis_t getUptime(void) {
    // The product is taken unsigned so that it wraps instead of overflowing; the cast then makes
    // it signed, so uptime turns negative after 2^31 ms. Compare two uptimes by their wrapped
    // difference, not by size.
    const uint32_t ms = static_cast<uint32_t>(xTaskGetTickCount()) * MS_PER_TICK;
    return static_cast<tiny_millis_t>(ms);
}

int getUptimeAsInt(void) {
    return getUptime();
}

bool isLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned int getDaysInMonth(int month, bool leapYear) {
    if (month == 2) {
        return leapYear ? 29 : 28;
    }
    // Month lengths alternate 31, 30 and the pattern restarts in August: April gives 31 - 3 % 2 =
    // 30, while July (6) and August (7 % 7 = 0) both give 31.
    return static_cast<unsigned int>(31 - ((month - 1) % 7) % 2);
}

unsigned int getDayCountUpToMonthWithYear(int month, int year) {
    const bool leap = isLeapYear(year);
    unsigned int days = 0;
    for (int m = 1; m < month; ++m) {
        days += getDaysInMonth(m, leap);
    }
    return days;
}

unsigned int getDayCountUpToYearSinceYear(int year, int beforeYear) {
    unsigned int days = 0;
    for (int y = beforeYear; y < year; ++y) {
        days += isLeapYear(y) ? 366 : 365;
    }
    return days;
}

unsigned int getDayCountUpToYearSinceUnixEpoch(int year) {
    return getDayCountUpToYearSinceYear(year, 1970);
}

bool inRange(int val, int min, int max) {
    return min <= val && val <= max;
}

bool isValidDateTime(DateTime dt) {
    return inRange(dt.millisecond, 0, 999) && inRange(dt.second, 0, 59) &&
           inRange(dt.minute, 0, 59) && inRange(dt.hour, 0, 23) && inRange(dt.day, 1, 31) &&
           inRange(dt.month, 1, 12) && inRange(dt.year, 1900, 2099);
}

// getDayCountUpToYearSinceUnixEpoch for the years a valid date has (1900..2099):
// none before 1970, and in 1970..2099 every fourth year is a leap year (2000
// being one, 2100 out of range).
static unsigned int daysBeforeValidYear(int year) {
    if (year <= 1970) {
        return 0;
    }
    // Counts leap days by the years already finished: for 1973, 365 * 3 + 1972 / 4 - 1969 / 4 =
    // 1095 + 493 - 492 = 1096, which includes 29 February 1972.
    return static_cast<unsigned int>(365 * (year - 1970) + (year - 1) / 4 - 1969 / 4);
}

millis_t getMillisecondsSinceUnixEpoch(DateTime dt) {
    if (!isValidDateTime(dt)) {
        return 0;
    }
    const uint32_t monthDaysSeconds =
        daysSinceJan1st[isLeapYear(dt.year) ? 1 : 0][dt.month - 1] * 86400u;
    // Fits unsigned 32 bits up to 2099 (47117 days, 4070908800 s) but would not fit a signed int.
    const uint32_t yearDaysSeconds = daysBeforeValidYear(dt.year) * 86400u;
    int64_t seconds = static_cast<int64_t>(dt.second) + static_cast<int64_t>(dt.minute) * 60 +
                      static_cast<int64_t>(dt.hour) * 3600 +
                      static_cast<int64_t>(dt.day - 1) * SECONDS_PER_DAY;
    seconds += monthDaysSeconds;
    seconds += yearDaysSeconds;
    return seconds * 1000 + dt.millisecond;
}

void getDateTimeFromEpochMillis(DateTime *dt, millis_t millis) {
    // Times before the epoch have no meaning here; they read as the epoch itself
    // rather than as a date thousands of years away.
    if (millis < 0) {
        millis = 0;
    }
    const int64_t secondsSinceEpoch = millis / 1000;
    // 1601 opens a 400-year Gregorian cycle, so the leap day falls at the end of each block
    // divided out below.
    uint64_t sec = static_cast<uint64_t>(secondsSinceEpoch) + SECONDS_1601_TO_1970;

    const uint64_t quadricentennials = sec / SECONDS_PER_400_YEARS;
    sec %= SECONDS_PER_400_YEARS;

    uint64_t centennials = sec / SECONDS_PER_100_YEARS;
    // A 400-year cycle is one day longer than four centuries of 36524 days, so its last day
    // divides to 4. 31 December 2000 needs the cap to stay in 2000.
    if (centennials > 3) {
        centennials = 3;
    }
    sec -= centennials * SECONDS_PER_100_YEARS;

    uint64_t quadrennials = sec / SECONDS_PER_4_YEARS;
    if (quadrennials > 24) {
        quadrennials = 24;
    }
    sec -= quadrennials * SECONDS_PER_4_YEARS;

    uint64_t annuals = sec / SECONDS_PER_YEAR;
    // Likewise, the 366th day of a leap year divides to 4 and must remain in the block's fourth
    // year.
    if (annuals > 3) {
        annuals = 3;
    }
    sec -= annuals * SECONDS_PER_YEAR;

    const int year = static_cast<int>(1601 + quadricentennials * 400 + centennials * 100 +
                                      quadrennials * 4 + annuals);
    const int leap = isLeapYear(year) ? 1 : 0;

    const unsigned int yday = static_cast<unsigned int>(sec / SECONDS_PER_DAY);
    sec %= SECONDS_PER_DAY;
    const int hour = static_cast<int>(sec / 3600);
    sec %= 3600;
    const int minute = static_cast<int>(sec / 60);
    const int second = static_cast<int>(sec % 60);

    int month = 12;
    int day = 1;
    for (int m = 1; m <= 12; ++m) {
        // Entry m is the first day after month m, so the first one above yday names the month. In
        // a leap year yday 59 stops at 60: February, day 59 - 31 + 1 = 29.
        if (daysSinceJan1st[leap][m] > yday) {
            month = m;
            day = static_cast<int>(yday - daysSinceJan1st[leap][m - 1]) + 1;
            break;
        }
    }

    dt->millisecond = static_cast<int16_t>(millis % 1000);
    dt->second = static_cast<int8_t>(second);
    dt->minute = static_cast<int8_t>(minute);
    dt->hour = static_cast<int8_t>(hour);
    dt->day = static_cast<int8_t>(day);
    dt->month = static_cast<int8_t>(month);
    dt->year = static_cast<int16_t>(year);
}

float tinyMillisToMinutes(tiny_millis_t millis) {
    // Whole minutes and remainder are converted separately because a float can't hold every large
    // millisecond count exactly; 90000 gives 1 + 0.5. Both parts keep the sign of a negative
    // duration.
    return static_cast<float>(millis / 60000) + static_cast<float>(millis % 60000) / 60000.0f;
}

float tinyMillisToSeconds(tiny_millis_t millis) {
    return static_cast<float>(millis / 1000) + static_cast<float>(millis % 1000) / 1000.0f;
}
