// Number to text. Every number the unit writes as text goes through these.
#pragma once

#include <stdint.h>

void modp_itoa10(int32_t value, char *str);
void modp_uitoa10(uint32_t value, char *str);
void modp_ltoa10(int64_t value, char *str);
void modp_ftoa(float value, char *str, int prec);
void modp_dtoa(double value, char *str, int prec);
