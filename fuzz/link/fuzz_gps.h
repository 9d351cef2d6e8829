// The GPS-port entry of the link fuzz target: bytes arrive on the GPS port's
// receive interrupt, the GPS task's cycle reads them line by line, parses the
// sentences into the GPS state and hands every completed cycle to the lap
// statistics (with the predictive timer, launch control and track detection).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Variant bits: which track the lap statistics work against, whether raw
// sentences are copied to the diagnostic log, and whether every "*hh" after a
// "$" is first set to the right checksum, so that mutated sentences get past
// the check into the parsers.
#define FUZZ_GPS_AUTO_DETECT 0x01u
#define FUZZ_GPS_STAGE 0x02u
#define FUZZ_GPS_DATA_LOGGING 0x04u
#define FUZZ_GPS_FIX_CHECKSUMS 0x08u
#define FUZZ_GPS_VARIANTS 16u

void fuzz_gps_port(const uint8_t *data, size_t size, unsigned int variant);

// Sets the two characters after each "*" that follows a "$" to the checksum
// of what lies between them.
inline void fuzz_gps_fix_checksums(std::vector<uint8_t> &bytes) {
    static const char hex[] = "0123456789ABCDEF";
    bool inSentence = false;
    uint8_t sum = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t c = bytes[i];
        if (c == '$') {
            inSentence = true;
            sum = 0;
        } else if (inSentence && c == '*') {
            if (i + 2 < bytes.size()) {
                bytes[i + 1] = static_cast<uint8_t>(hex[sum >> 4]);
                bytes[i + 2] = static_cast<uint8_t>(hex[sum & 0x0F]);
                i += 2;
            }
            inSentence = false;
        } else if (c == '\n' || c == '\0') {
            inSentence = false;
        } else if (inSentence) {
            sum ^= c;
        }
    }
}
