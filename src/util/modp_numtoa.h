// Number to text. Every number the unit writes as text goes through these.
// Each writes a terminated text at `str` and returns the terminator's place.
#pragma once

#include <stdint.h>

char *modp_itoa10(int32_t value, char *str);
char *modp_uitoa10(uint32_t value, char *str);
char *modp_ltoa10(int64_t value, char *str);
char *modp_ftoa(float value, char *str, int prec);
char *modp_dtoa(double value, char *str, int prec);

// "00" to "99": the two digits of each value below 100 at twice the value.
extern const char modp_digit_pairs[201];
