/*
 * Computes and writes NMEA checksums, converts between UTC milliseconds and calendar fields, reads
 * the time of day out of a sentence, and models what a receiver gets at given serial settings. The
 * calendar conversions go through a day count in both directions, and parse_utc builds on
 * utc_to_ms for its range checks. The functions keep no state; the parsers report bad input
 * through false or -1.
 */
#include "nmea_text.h"

#include <stdio.h>
#include <string.h>

namespace gpsboard {

// Takes a full sentence or a bare body, since a leading '$' is skipped only if present.
uint8_t nmea_checksum(const std::string &sentence) {
    uint8_t sum = 0;
    size_t i = (!sentence.empty() && sentence[0] == '$') ? 1 : 0;
    for (; i < sentence.size() && sentence[i] != '*'; ++i) {
        sum ^= uint8_t(sentence[i]);
    }
    return sum;
}

// The body comes without '$' and must hold no '*', because the checksum would stop there.
std::string nmea_sentence(const std::string &body) {
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", nmea_checksum(body));
    return "$" + body + tail;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // (153 * n + 2) / 5 is the number of days before month n counted from March: 31 for April (n =
    // 1), 61 for May (n = 2).
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, so that date gives 4 * 146097 +
    // 135080 - 719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int *year, int *month, int *day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The terms take out the leap days before dividing by 365. On the last day of an era, 146096 -
    // 100 + 4 - 1 = 145999 gives year 399; without the final term it would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    *year = int(y + (m <= 2));
    *month = int(m);
    *day = int(d);
}

// The month must be 1 to 12, as it indexes the table; utc_to_ms tests that first.
int days_in_month(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Stops at the first non-digit, including the terminating NUL, so short text is not read past its
// end. *value is set only on success.
bool digits(const char *s, int n, int *value) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

UtcTime utc_from_ms(int64_t ms) {
    // Rounds down for times before 1970 too, which keeps rest within the day: -1 ms gives day -1
    // and 23:59:59.999.
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rest = ms - days * 86400000;
    UtcTime t;
    civil_from_days(days, &t.year, &t.month, &t.day);
    t.hour = int(rest / 3600000);
    t.minute = int(rest / 60000 % 60);
    t.second = int(rest / 1000 % 60);
    t.millisecond = int(rest % 1000);
    return t;
}

bool utc_to_ms(const UtcTime &t, int64_t *ms) {
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) ||
        t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
        t.second > 59 || t.millisecond < 0 || t.millisecond > 999) {
        return false;
    }
    *ms = days_from_civil(t.year, unsigned(t.month), unsigned(t.day)) * 86400000 +
          int64_t(t.hour) * 3600000 + int64_t(t.minute) * 60000 + int64_t(t.second) * 1000 +
          t.millisecond;
    return true;
}

bool parse_utc(const char *text, int64_t *ms) {
    // YYYY-MM-DDTHH:MM:SS[.sss][Z]
    const size_t n = strlen(text);
    // The length test must come first, as it makes the fixed positions below readable.
    if (n < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':') {
        return false;
    }
    UtcTime t = {};
    if (!digits(text, 4, &t.year) || !digits(text + 5, 2, &t.month) ||
        !digits(text + 8, 2, &t.day) || !digits(text + 11, 2, &t.hour) ||
        !digits(text + 14, 2, &t.minute) || !digits(text + 17, 2, &t.second)) {
        return false;
    }
    size_t i = 19;
    if (i < n && text[i] == '.') {
        // A fraction needs exactly three digits: ".5" fails here, and ".1234" fails at the end
        // because a character is left over.
        if (i + 4 > n || !digits(text + i + 1, 3, &t.millisecond)) {
            return false;
        }
        i += 4;
    }
    if (i < n && text[i] == 'Z') {
        ++i;
    }
    return i == n && utc_to_ms(t, ms);
}

// The checksum is not verified here.
int32_t nmea_time_of_day_ms(const std::string &sentence) {
    if (sentence.size() < 7 || sentence[0] != '$') {
        return -1;
    }
    const std::string type = sentence.substr(3, 3);
    int field;
    if (type == "GGA" || type == "RMC" || type == "GNS" || type == "ZDA" || type == "GST" ||
        type == "GBS") {
        field = 1;
    } else if (type == "GLL") {
        field = 5;
    } else {
        return -1;
    }
    // Steps past one comma per field, leaving pos at the start of the wanted one.
    size_t pos = 0;
    for (int f = 0; f < field; ++f) {
        pos = sentence.find(',', pos);
        if (pos == std::string::npos) {
            return -1;
        }
        ++pos;
    }
    const char *s = sentence.c_str() + pos;
    int h, m, sec;
    // Second 60 is allowed for a leap second, so the result can exceed 86400000.
    if (!digits(s, 2, &h) || !digits(s + 2, 2, &m) || !digits(s + 4, 2, &sec) || h > 23 || m > 59 ||
        sec > 60) {
        return -1;
    }
    int ms = 0;
    if (s[6] == '.') {
        // Each digit weighs a tenth of the one before: ".25" gives 200 + 50. After three digits
        // the scale is 0, so further ones add nothing.
        int scale = 100;
        for (const char *p = s + 7; *p >= '0' && *p <= '9'; ++p) {
            ms += (*p - '0') * scale;
            scale /= 10;
        }
    } else if (s[6] != ',' && s[6] != '*' && s[6] != '\0') {
        return -1;
    }
    return h * 3600000 + m * 60000 + sec * 1000 + ms;
}

// Both limits are exclusive, about 37248 and 39552 baud.
bool module_line_matches(uint32_t baud, unsigned int bits, unsigned int parity) {
    const double ratio = double(baud) / kModuleBaud;
    return bits == 8 && parity == 0 && ratio > 0.97 && ratio < 1.03;
}

std::string module_bytes_as_received(const std::string &bytes, uint32_t baud, unsigned int bits,
                                     unsigned int parity) {
    if (module_line_matches(baud, bits, parity)) {
        return bytes;
    }
    std::string out(bytes.size(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The garbage depends only on the byte and the baud rate, so a run can be repeated
        // exactly.
        uint8_t b = uint8_t(uint8_t(bytes[i]) * 37u + 101u + (baud >> 4));
        // These two values could start or end a line for a sentence reader, so they are replaced.
        if (b == '\n' || b == '$') {
            b = 0xFF;
        }
        out[i] = char(b);
    }
    return out;
}

}  // namespace gpsboard
