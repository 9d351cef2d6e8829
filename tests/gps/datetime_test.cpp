// Calendar arithmetic, epoch conversions both ways, durations and the uptime clock.
#include <gtest/gtest.h>

#include "dateTime.h"
#include "gps_fakes.h"

namespace {

DateTime dt(int year, int month, int day, int hour, int minute, int second, int ms) {
    DateTime d;
    d.year = static_cast<int16_t>(year);
    d.month = static_cast<int8_t>(month);
    d.day = static_cast<int8_t>(day);
    d.hour = static_cast<int8_t>(hour);
    d.minute = static_cast<int8_t>(minute);
    d.second = static_cast<int8_t>(second);
    d.millisecond = static_cast<int16_t>(ms);
    return d;
}

TEST(Calendar, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(isLeapYear(2000));
    EXPECT_FALSE(isLeapYear(2100));
    EXPECT_TRUE(isLeapYear(2024));
    EXPECT_FALSE(isLeapYear(2023));
    const unsigned int common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(getDaysInMonth(m, false), common[m - 1]) << m;
        EXPECT_EQ(getDaysInMonth(m, true), m == 2 ? 29u : common[m - 1]) << m;
    }
    EXPECT_EQ(getDayCountUpToMonthWithYear(3, 2024), 60u);
    EXPECT_EQ(getDayCountUpToMonthWithYear(3, 2023), 59u);
    EXPECT_EQ(getDayCountUpToMonthWithYear(1, 1999), 0u);
    EXPECT_EQ(getDayCountUpToYearSinceYear(1970, 1980), 0u);
    EXPECT_EQ(getDayCountUpToYearSinceUnixEpoch(2000), 10957u);
}

struct EpochCase {
    DateTime when;
    millis_t millis;
};

TEST(Calendar, BrokenDownToEpoch) {
    const EpochCase cases[] = {
        {dt(1970, 1, 1, 0, 0, 0, 0), 0},
        {dt(2000, 1, 1, 0, 0, 0, 0), 946684800000LL},
        {dt(2024, 2, 29, 23, 59, 59, 999), 1709251199999LL},
        {dt(2024, 3, 23, 12, 35, 19, 0), 1711197319000LL},
        // Years before 1970 pass the check but count no years.
        {dt(1969, 1, 1, 0, 0, 1, 0), 1000},
        // Invalid fields give no time.
        {dt(2024, 3, 0, 0, 0, 0, 0), 0},
        {dt(2024, 13, 1, 0, 0, 0, 0), 0},
        {dt(2024, 3, 1, 24, 0, 0, 0), 0},
        {dt(2024, 3, 1, 0, 60, 0, 0), 0},
        {dt(2024, 3, 1, 0, 0, 60, 0), 0},
        {dt(2024, 3, 1, 0, 0, 0, 1000), 0},
        {dt(2024, 3, 1, 0, 0, 0, -1), 0},
        {dt(2100, 1, 1, 0, 0, 0, 0), 0},
        {dt(1899, 12, 31, 0, 0, 0, 0), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(getMillisecondsSinceUnixEpoch(c.when), c.millis)
            << c.when.year << "-" << int(c.when.month) << "-" << int(c.when.day);
    }
    // The day is not checked against the month's length.
    EXPECT_TRUE(isValidDateTime(dt(2023, 2, 31, 0, 0, 0, 0)));
    // Every valid year and month: the days counted year by year and month by month.
    for (int y = 1900; y <= 2099; ++y) {
        for (int m = 1; m <= 12; ++m) {
            const millis_t days = getDayCountUpToYearSinceUnixEpoch(y) +
                                  getDayCountUpToMonthWithYear(m, y);
            ASSERT_EQ(getMillisecondsSinceUnixEpoch(dt(y, m, 1, 0, 0, 0, 0)), days * 86400000)
                << y << "-" << m;
        }
    }
}

void expectDate(const DateTime &d, int y, int mo, int da, int h, int mi, int s, int ms) {
    EXPECT_EQ(d.year, y);
    EXPECT_EQ(d.month, mo);
    EXPECT_EQ(d.day, da);
    EXPECT_EQ(d.hour, h);
    EXPECT_EQ(d.minute, mi);
    EXPECT_EQ(d.second, s);
    EXPECT_EQ(d.millisecond, ms);
}

TEST(Calendar, EpochToBrokenDown) {
    DateTime d;
    getDateTimeFromEpochMillis(&d, 0);
    expectDate(d, 1970, 1, 1, 0, 0, 0, 0);
    getDateTimeFromEpochMillis(&d, 951782400000LL);
    expectDate(d, 2000, 2, 29, 0, 0, 0, 0);
    getDateTimeFromEpochMillis(&d, 978220800000LL);
    expectDate(d, 2000, 12, 31, 0, 0, 0, 0);
    getDateTimeFromEpochMillis(&d, 1711197319123LL);
    expectDate(d, 2024, 3, 23, 12, 35, 19, 123);
    // 31 December of a leap year and of the last year of a 400-year cycle.
    getDateTimeFromEpochMillis(&d, 1735603200000LL);
    expectDate(d, 2024, 12, 31, 0, 0, 0, 0);
    // A time before the epoch reads as the epoch, not as a far-off date.
    getDateTimeFromEpochMillis(&d, -5000);
    expectDate(d, 1970, 1, 1, 0, 0, 0, 0);
}

TEST(Calendar, RoundTripOverManyDates) {
    // Every 1 Jan, 28/29 Feb, 1 Mar and 31 Dec from 1970 to 2099, at odd times.
    for (int year = 1970; year <= 2099; ++year) {
        const int lastFeb = isLeapYear(year) ? 29 : 28;
        const DateTime dates[] = {dt(year, 1, 1, 0, 0, 0, 0), dt(year, 2, lastFeb, 13, 7, 9, 1),
                                  dt(year, 3, 1, 6, 30, 0, 500), dt(year, 12, 31, 23, 59, 59, 999)};
        for (const DateTime &in : dates) {
            DateTime out;
            getDateTimeFromEpochMillis(&out, getMillisecondsSinceUnixEpoch(in));
            expectDate(out, in.year, in.month, in.day, in.hour, in.minute, in.second,
                       in.millisecond);
        }
    }
}

TEST(Durations, FractionalMinutesAndSeconds) {
    EXPECT_FLOAT_EQ(tinyMillisToMinutes(90000), 1.5f);
    EXPECT_FLOAT_EQ(tinyMillisToMinutes(-90000), -1.5f);
    EXPECT_FLOAT_EQ(tinyMillisToMinutes(0), 0.0f);
    EXPECT_FLOAT_EQ(tinyMillisToSeconds(1500), 1.5f);
    EXPECT_FLOAT_EQ(tinyMillisToSeconds(-250), -0.25f);
}

TEST(Uptime, FiveMillisecondsPerTickAndWraps) {
    fakes::reset();
    fakes::ticks = 200;
    EXPECT_EQ(getUptime(), 1000);
    EXPECT_EQ(getUptimeAsInt(), 1000);
    // Past 2^31 ms the uptime turns negative, but differences stay right.
    fakes::ticks = 429496729u;  // 2147483645 ms
    const tiny_millis_t before = getUptime();
    fakes::ticks += 2;
    const tiny_millis_t after = getUptime();
    EXPECT_LT(after, 0);
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(after) - static_cast<uint32_t>(before)),
              10);
}

}  // namespace
