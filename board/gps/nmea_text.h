// Small NMEA 0183 text helpers shared by the GPS sources of the host board.
#pragma once

#include <stdint.h>

#include <string>

namespace gpsboard {

// XOR of the characters between the leading '$' and the '*' (or the end).
uint8_t nmea_checksum(const std::string &sentence);

// "$" + body + "*HH\r\n", the checksum in upper-case hexadecimal.
std::string nmea_sentence(const std::string &body);

// UTC milliseconds since 1970 to a civil date and time.
struct UtcTime {
    int year, month, day, hour, minute, second, millisecond;
};
UtcTime utc_from_ms(int64_t ms);
// The inverse; false when the fields do not form a valid date and time.
bool utc_to_ms(const UtcTime &t, int64_t *ms);
// "YYYY-MM-DDTHH:MM:SS" with an optional ".sss" and an optional trailing "Z".
bool parse_utc(const char *text, int64_t *ms);

// The UTC time-of-day field of a sentence ("hhmmss" with optional fraction), in
// milliseconds since midnight, for sentence types that carry one (GGA, RMC, GNS,
// ZDA, GST, GBS in field 1, GLL in field 5), of any talker. -1 when the sentence
// has none or it is empty or malformed.
int32_t nmea_time_of_day_ms(const std::string &sentence);

// The module sends at 38400 baud, 8 data bits, no parity. What a receiver set
// otherwise makes of its bytes: the bytes themselves when the rate is within 3 %
// and the frame is 8N1 (any stop bits), else garbage of the same length with no
// '$' and no line feed in it, so no sentence gets through.
constexpr uint32_t kModuleBaud = 38400;
bool module_line_matches(uint32_t baud, unsigned int bits, unsigned int parity);
std::string module_bytes_as_received(const std::string &bytes, uint32_t baud, unsigned int bits,
                                     unsigned int parity);

}  // namespace gpsboard
