// The GPS-port entry of the link fuzz target: bytes arrive on the GPS port's
// receive interrupt, the GPS task's cycle reads them line by line, parses the
// sentences into the GPS state and hands every completed cycle to the lap
// statistics (with the predictive timer, launch control and track detection).
#pragma once

#include <stddef.h>
#include <stdint.h>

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
