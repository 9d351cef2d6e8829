// Number to text. The digits are counted first and then written in place, least
// significant first.
#include "modp_numtoa.h"

#include <stdint.h>
#include <string.h>

#include "modp_internal.h"

const char modp_digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

namespace {

// Powers of ten indexed by the precision 0..9 (all exact in both types).
template <typename F>
constexpr F kPow10[] = {F(1),      F(10),      F(100),      F(1000),      F(10000),
                        F(100000), F(1000000), F(10000000), F(100000000), F(1000000000)};

// What tells the single- and double-precision formatters apart.
template <typename F>
struct FloatFormat;

template <>
struct FloatFormat<float> {
    // Up to 2^31 the whole part fits an unsigned 32-bit integer (2^31 itself
    // prints as itself).
    using Whole = uint32_t;
    static constexpr float kLargest = 2147483648.0f;
    static constexpr bool kHasWholeDigitsOnly = false;
};

template <>
struct FloatFormat<double> {
    using Whole = uint64_t;
    static constexpr double kLargest = 9223372036854775808.0;
    // From 2^32 on the whole part no longer fits 32 bits: whole digits only, at
    // most 19 digits and a sign (fits the 22-byte buffer).
    static constexpr bool kHasWholeDigitsOnly = true;
    static constexpr double kWholeDigitsOnlyFrom = 4294967296.0;
};

// The text given for a magnitude too large for the formatter.
const char kTooLarge[] = "3735928559";

// Decimal digits of `value` (1 for 0).
template <typename U>
int digit_count(U value) {
    int count = 1;
    while (value >= 10000) {
        value /= 10000;
        count += 4;
    }
    if (value >= 1000) {
        return count + 3;
    }
    if (value >= 100) {
        return count + 2;
    }
    return value >= 10 ? count + 1 : count;
}

// Writes the last `count` decimal digits of `value` at `out`, with leading
// zeros; returns the end.
template <typename U>
char *write_digits(U value, char *out, int count) {
    char *digit = out + count;
    while (digit - out >= 2) {
        const char *pair = &modp_digit_pairs[2 * (int)(value % 100)];
        value /= 100;
        *--digit = pair[1];
        *--digit = pair[0];
    }
    if (digit > out) {
        *--digit = (char)('0' + (int)(value % 10));
    }
    return out + count;
}

int clamp_precision(int prec) {
    if (prec < 0) {
        return 0;
    }
    if (prec > 9) {
        return 9;
    }
    return prec;
}

// Writes the decimal digits of `value` at `out`; returns the end. One and two
// digit values, the most common in a record, take no count or loop.
template <typename U>
[[gnu::always_inline]] inline char *write_uint(char *out, U value) {
    if (value < 10) {
        *out = (char)('0' + (int)value);
        return out + 1;
    }
    if (value < 100) {
        const char *pair = &modp_digit_pairs[2 * (int)value];
        out[0] = pair[0];
        out[1] = pair[1];
        return out + 2;
    }
    return write_digits(value, out, digit_count(value));
}

// Writes sign, whole digits, point and the fraction's digits: at least prec
// (prec > 0) with leading zeros, surplus trailing zeros dropped but at least one
// fraction digit kept; returns the end (the terminator's place).
template <typename W>
char *write_fixed(char *str, int neg, W whole, uint32_t frac, int prec) {
    char *out = str;
    *out = '-';
    out += neg;
    out = write_uint(out, whole);
    *out++ = '.';
    if (frac == 0) {
        out[0] = '0';
        out[1] = '\0';
        return out + 1;
    }
    // A rounding never leaves more than prec digits, save a fraction of exactly
    // 10^prec (one digit more).
    const int fracDigits = frac < kPow10<uint32_t>[prec] ? prec : prec + 1;
    char *end;
    if (fracDigits <= 2) {
        // One or two digits, the common precisions: the pair for 1..99 (a
        // single digit is the pair's second), its trailing '0' dropped.
        const char *pair = &modp_digit_pairs[2 * frac];
        out[0] = pair[2 - fracDigits];
        out[1] = pair[1];
        end = out + (fracDigits == 2 && pair[1] != '0' ? 2 : 1);
    } else {
        end = write_digits(frac, out, fracDigits);
        // The fraction is not zero, so a digit other than '0' ends the trimming.
        while (end[-1] == '0') {
            --end;
        }
    }
    *end = '\0';
    return end;
}

template <typename W>
char *write_whole(char *str, int neg, W whole) {
    char *out = str;
    *out = '-';
    out += neg;
    out = write_uint(out, whole);
    *out = '\0';
    return out;
}

// The whole part of `value`, rounded half to even.
template <typename F, typename W>
char *write_rounded_whole(char *str, int neg, F value, W whole) {
    const F wdiff = value - (F)whole;
    if (wdiff > F(0.5) || (wdiff == F(0.5) && (whole & 1))) {
        ++whole;
    }
    return write_whole(str, neg, whole);
}

// Copies a fixed text with its terminator; returns the terminator's place.
template <size_t N>
char *write_text(char *str, const char (&text)[N]) {
    memcpy(str, text, N);
    return str + (N - 1);
}

template <typename F>
char *format_fixed(F value, char *str, int prec) {
    using Format = FloatFormat<F>;
    using Whole = typename Format::Whole;
    if (value == 0) {
        // Either zero, the most common value of an idle input; no sign.
        return prec > 0 ? write_text(str, "0.0") : write_text(str, "0");
    }
    prec = clamp_precision(prec);
    if (value != value) {
        return write_text(str, "nan");
    }
    int neg = 0;
    if (value < 0) {
        neg = 1;
        value = -value;
    }
    if (value > Format::kLargest) {
        return write_text(str, kTooLarge);
    }
    if constexpr (Format::kHasWholeDigitsOnly) {
        if (value >= Format::kWholeDigitsOnlyFrom) {
            return write_rounded_whole(str, neg, value, (Whole)value);
        }
    }
    Whole whole = (Whole)value;
    if (prec == 0) {
        // Rounding the whole part alone gives what rounding a zero-digit
        // fraction into it would.
        return write_rounded_whole(str, neg, value, whole);
    }
    const F tmp = (value - (F)whole) * kPow10<F>[prec];
    uint32_t frac = (uint32_t)tmp;
    const F diff = tmp - (F)frac;

    if (diff > F(0.5)) {
        ++frac;
        if ((F)frac >= kPow10<F>[prec]) {
            frac = 0;
            ++whole;
        }
    } else if (diff == F(0.5) && (frac == 0 || (frac & 1))) {
        ++frac;
        // A fraction such as 0.95 at one decimal rounds up to a full unit here too.
        if ((F)frac >= kPow10<F>[prec]) {
            frac = 0;
            ++whole;
        }
    }

    return write_fixed(str, neg, whole, frac, prec);
}

}  // namespace

void strreverse(char *begin, char *end) {
    while (end > begin) {
        const char aux = *end;
        *end-- = *begin;
        *begin++ = aux;
    }
}

void trimLeadingZeros(char *text) {
    char *p = text;
    while (*p == '0' && p[1] != '\0' && p[1] != '.') {
        *p++ = '\0';
    }
}

char *modp_itoa10(int32_t value, char *str) {
    // The magnitude is taken in unsigned arithmetic, so INT32_MIN does not overflow.
    const uint32_t uvalue = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    return write_whole(str, value < 0, uvalue);
}

char *modp_uitoa10(uint32_t value, char *str) {
    return write_whole(str, 0, value);
}

char *modp_ltoa10(int64_t value, char *str) {
    const uint64_t uvalue = value < 0 ? 0u - (uint64_t)value : (uint64_t)value;
    return write_whole(str, value < 0, uvalue);
}

char *modp_ftoa(float value, char *str, int prec) {
    return format_fixed(value, str, prec);
}

char *modp_dtoa(double value, char *str, int prec) {
    return format_fixed(value, str, prec);
}
