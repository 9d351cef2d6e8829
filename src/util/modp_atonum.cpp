// Text to number.
#include "modp_atonum.h"

#include <stdint.h>

namespace {

int is_digit(char c) {
    return c >= '0' && c <= '9';
}

enum ParseStatus { PARSE_OK, PARSE_BAD_CHARACTER, PARSE_TOO_LARGE };

// Digits up to the terminating NUL, at most `limit`.
ParseStatus parse_digits(const char *str, uint32_t limit, uint32_t *result) {
    // An empty text runs no loop and yields PARSE_OK with 0.
    uint32_t value = 0;
    for (; *str; ++str) {
        if (!is_digit(*str)) {
            return PARSE_BAD_CHARACTER;
        }
        const uint32_t digit = (uint32_t)(*str - '0');
        // Tests before multiplying, so value * 10 + digit can neither wrap nor pass the limit.
        // With the limit 4294967295 and value 429496729, digit 5 gives (4294967290) / 10 =
        // 429496729 and is accepted; digit 6 gives 429496728 and is refused.
        if (value > (limit - digit) / 10) {
            return PARSE_TOO_LARGE;
        }
        value = value * 10 + digit;
    }
    *result = value;
    return PARSE_OK;
}

// The parsers' result: 0 for a bad character, 1 for a value that does not fit.
uint32_t parse_result(ParseStatus status, uint32_t value) {
    switch (status) {
        case PARSE_OK:
            return value;
        case PARSE_TOO_LARGE:
            return 1;
        case PARSE_BAD_CHARACTER:
        default:
            return 0;
    }
}

// Lower-case letters and other characters count as 0.
uint8_t hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return (uint8_t)(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return (uint8_t)(c - 'A' + 10);
    }
    return 0;
}

}  // namespace

uint32_t modp_atoui(const char *str) {
    while (*str == ' ') {
        ++str;
    }
    uint32_t value = 0;
    const ParseStatus status = parse_digits(str, UINT32_MAX, &value);
    return parse_result(status, value);
}

// The limit applies to the digits without their sign, so the magnitude ends at 2147483647 and the
// negation cannot overflow. The error results 0 and 1 come back without the sign.
int32_t modp_atoi(const char *str) {
    while (*str == ' ') {
        ++str;
    }
    int neg = 0;
    if (*str == '-') {
        neg = 1;
        ++str;
    }
    uint32_t value = 0;
    const ParseStatus status = parse_digits(str, INT32_MAX, &value);
    if (status != PARSE_OK) {
        return (int32_t)parse_result(status, value);
    }
    return neg ? -(int32_t)value : (int32_t)value;
}

// Characters other than digits, '-' and '.' are skipped, and a '-' counts wherever it stands.
// "-12.5" gathers intPart 12, fracPart 5 and divisor 10, which gives -(12 + 5 / 10) = -12.5.
float modp_atof(const char *str) {
    int neg = 0;
    int inFraction = 0;
    int fractionCount = 0;
    // The integer part is gathered in double precision so that a long integer
    // part does not wrap; the fraction keeps at most nine digits in all.
    double intPart = 0;
    uint32_t fracPart = 0;
    uint32_t divisor = 1;
    for (; *str; ++str) {
        const char c = *str;
        if (c == '-') {
            neg = 1;
        } else if (c == '.') {
            inFraction = 1;
            fractionCount = 0;
        } else if (is_digit(c)) {
            if (!inFraction) {
                intPart = intPart * 10 + (c - '0');
            } else {
                fracPart = fracPart * 10 + (uint32_t)(c - '0');
                divisor *= 10;
                ++fractionCount;
                // Nine digits keep fracPart (999999999 at most) and divisor (10^9) within 32 bits.
                // A second point restarts fractionCount but not divisor, so the divisor test still
                // stops the loop.
                if (fractionCount >= 9 || divisor >= 1000000000u) {
                    break;
                }
            }
        }
    }
    float result = (float)intPart + (float)fracPart / (float)divisor;
    return neg ? -result : result;
}

// "3F" gives 3 * 16 + 15 = 63. The second character is read only when the first is not the
// terminator.
uint8_t modp_xtoc(const char *str) {
    const uint8_t high = hex_value(str[0]);
    const uint8_t low = str[0] ? hex_value(str[1]) : 0;
    return (uint8_t)(high * 16 + low);
}
