// Text to number. Every number the unit reads from text goes through these.
#pragma once

#include <stdint.h>

uint32_t modp_atoui(const char *str);
int32_t modp_atoi(const char *str);
float modp_atof(const char *str);
uint8_t modp_xtoc(const char *str);
