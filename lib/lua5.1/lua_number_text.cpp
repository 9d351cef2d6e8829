// Number text for the interpreter: tostring, concatenation and the string
// library's numeric conversions use the unit's own formatters; the other
// conversions of string.format and of the interpreter's messages are written
// here as the C library's sprintf writes them; and number text (the compiler's
// literals, tonumber, arithmetic on strings) is read here as (float)strtod
// reads it. None of it needs the C library's formatted output or number reader.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "modp_numtoa.h"
#include "twp_luaconf.h"

namespace {

constexpr int kScriptPrecision = 3;
constexpr size_t kMaxWidth = 99;

struct Conversion {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    size_t width = 0;
};

// Reads the flags and width of a conversion such as "%-08.2f".
Conversion parseConversion(const char *form) {
    Conversion conv;
    const char *p = form;
    if (*p == '%') {
        p++;
    }
    for (;; p++) {
        if (*p == '-') {
            conv.left = true;
        } else if (*p == '0') {
            conv.zero = true;
        } else if (*p == '+') {
            conv.plus = true;
        } else if (*p == ' ') {
            conv.space = true;
        } else if (*p != '#') {
            break;
        }
    }
    while (*p >= '0' && *p <= '9') {
        conv.width = conv.width * 10 + (size_t)(*p - '0');
        if (conv.width > kMaxWidth) {
            conv.width = kMaxWidth;
        }
        p++;
    }
    return conv;
}

// Writes `digits` (with its own '-' when negative) into `buff` with the sign
// and padding the conversion asks for.
void pad(char *buff, const char *form, const char *digits) {
    const Conversion conv = parseConversion(form);
    char sign[2] = {0, 0};
    const char *body = digits;
    if (*body == '-') {
        sign[0] = '-';
        body++;
    } else if (conv.plus) {
        sign[0] = '+';
    } else if (conv.space) {
        sign[0] = ' ';
    }
    const size_t len = strlen(sign) + strlen(body);
    const size_t fill = conv.width > len ? conv.width - len : 0;
    char *out = buff;
    if (!conv.left && !conv.zero) {
        memset(out, ' ', fill);
        out += fill;
    }
    strcpy(out, sign);
    out += strlen(sign);
    if (!conv.left && conv.zero) {
        memset(out, '0', fill);
        out += fill;
    }
    strcpy(out, body);
    out += strlen(body);
    if (conv.left) {
        memset(out, ' ', fill);
        out += fill;
    }
    *out = '\0';
}

}  // namespace

extern "C" void twp_lua_number2str(char *s, float n) {
    modp_ftoa(n, s, kScriptPrecision);
}

extern "C" void twp_lua_format_int(char *buff, const char *form, float n) {
    char digits[12];
    modp_itoa10(twp_lua_number2int(n), digits);
    pad(buff, form, digits);
}

extern "C" void twp_lua_format_float(char *buff, const char *form, float n) {
    char digits[24];
    modp_ftoa(n, digits, kScriptPrecision);
    pad(buff, form, digits);
}

// ---- The other conversions of string.format, as sprintf writes them.

namespace {

struct Directive {
    bool left = false;
    bool zero = false;
    bool alt = false;
    size_t width = 0;
    bool hasPrecision = false;
    size_t precision = 0;
    char conversion = 0;
};

// "%-#08.3lx": flags, width, precision, length modifiers and the conversion.
Directive parseDirective(const char *form) {
    Directive directive;
    const char *p = form;
    if (*p == '%') {
        p++;
    }
    for (;; p++) {
        if (*p == '-') {
            directive.left = true;
        } else if (*p == '0') {
            directive.zero = true;
        } else if (*p == '#') {
            directive.alt = true;
        } else if (*p != '+' && *p != ' ') {
            break;
        }
    }
    while (*p >= '0' && *p <= '9') {
        directive.width = directive.width * 10 + (size_t)(*p++ - '0');
        if (directive.width > kMaxWidth) {
            directive.width = kMaxWidth;
        }
    }
    if (*p == '.') {
        directive.hasPrecision = true;
        p++;
        while (*p >= '0' && *p <= '9') {
            directive.precision = directive.precision * 10 + (size_t)(*p++ - '0');
            if (directive.precision > kMaxWidth) {
                directive.precision = kMaxWidth;
            }
        }
    }
    while (*p == 'l' || *p == 'h') {
        p++;
    }
    directive.conversion = *p;
    return directive;
}

// `len` bytes of `body` after `prefix`, padded to the width: spaces on the
// left (or on the right with '-'), or zeros between prefix and body when
// `zeros`. Ends with a '\0'.
void putPadded(char *buff, const Directive &directive, const char *prefix, const char *body, size_t len,
               bool zeros) {
    const size_t prefixLen = strlen(prefix);
    const size_t fill = directive.width > prefixLen + len ? directive.width - prefixLen - len : 0;
    char *out = buff;
    if (!directive.left && !zeros) {
        memset(out, ' ', fill);
        out += fill;
    }
    memcpy(out, prefix, prefixLen);
    out += prefixLen;
    if (!directive.left && zeros) {
        memset(out, '0', fill);
        out += fill;
    }
    memcpy(out, body, len);
    out += len;
    if (directive.left) {
        memset(out, ' ', fill);
        out += fill;
    }
    *out = '\0';
}

// The digits of `n` in `base` (lower or upper case), most significant first.
size_t unsignedDigits(char *out, unsigned long n, unsigned int base, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[3 * sizeof(unsigned long) + 1];
    size_t len = 0;
    do {
        reversed[len++] = digits[n % base];
        n /= base;
    } while (n != 0);
    for (size_t i = 0; i < len; i++) {
        out[i] = reversed[len - 1 - i];
    }
    return len;
}

}  // namespace

extern "C" void twp_lua_format_char(char *buff, const char *form, int c) {
    const Directive directive = parseDirective(form);
    const char body = (char)(unsigned char)c;
    putPadded(buff, directive, "", &body, 1, false);
}

extern "C" void twp_lua_format_string(char *buff, const char *form, const char *s) {
    const Directive directive = parseDirective(form);
    size_t len = strlen(s);
    if (directive.hasPrecision && directive.precision < len) {
        len = directive.precision;
    }
    putPadded(buff, directive, "", s, len, false);
}

extern "C" void twp_lua_format_unsigned(char *buff, const char *form, unsigned long n) {
    const Directive directive = parseDirective(form);
    const char conv = directive.conversion;
    const unsigned int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    char raw[3 * sizeof(unsigned long) + 1];
    size_t rawLen = unsignedDigits(raw, n, base, conv == 'X');
    if (directive.hasPrecision && directive.precision == 0 && n == 0) {
        rawLen = 0;  // no digits for zero at precision 0
    }
    // Precision: at least that many digits, zeros in front.
    char body[kMaxWidth + 3 * sizeof(unsigned long) + 2];
    size_t lead = directive.hasPrecision && directive.precision > rawLen ? directive.precision - rawLen : 0;
    if (conv == 'o' && directive.alt && lead == 0 && (rawLen == 0 || raw[0] != '0')) {
        lead = 1;  // '#' makes the first digit of an octal a zero
    }
    memset(body, '0', lead);
    memcpy(body + lead, raw, rawLen);
    const char *prefix = "";
    if (directive.alt && n != 0 && (conv == 'x' || conv == 'X')) {
        prefix = conv == 'x' ? "0x" : "0X";
    }
    putPadded(buff, directive, prefix, body, lead + rawLen, directive.zero && !directive.hasPrecision);
}

extern "C" void twp_lua_format_d(char *buff, int n) {
    char *out = buff;
    unsigned int magnitude = (unsigned int)n;
    if (n < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    out += unsignedDigits(out, magnitude, 10, false);
    *out = '\0';
}

extern "C" void twp_lua_format_p(char *buff, const void *p) {
    if (p == NULL) {
        strcpy(buff, "(nil)");
        return;
    }
    buff[0] = '0';
    buff[1] = 'x';
    buff[2 + unsignedDigits(buff + 2, (unsigned long)(uintptr_t)p, 16, false)] = '\0';
}

// ---- Number text, read as (float)strtod reads it.
//
// The C library's reader is large (its big-number code, hexadecimal and
// locale support) and allocates; this one reads the same text (leading space,
// a sign, decimal digits with a point and an exponent, "0x" hexadecimal with a
// binary exponent, inf, infinity, nan and nan(...), in any case) and gives the
// same float: the double nearest the text, rounded to float. A decimal text is
// kept as an integer of up to 40 significant digits and a power of ten, and
// divided exactly in a small big-number; digits past the 40th only say that
// the text is above that integer (they could change the double only for a text
// that matches a double's half-way point in its first 40 digits). Texts beyond
// the float's range give infinity or zero at once.

namespace {

constexpr int kBigWords = 12;  // 384 bits: 10^40 scaled by 2^63 over 10^86
constexpr int kMaxDecimalDigits = 40;
constexpr int kMaxHexDigits = 16;

struct Big {
    uint32_t w[kBigWords];  // least significant first
};

void bigSet(Big &b, uint32_t v) {
    memset(b.w, 0, sizeof b.w);
    b.w[0] = v;
}

void bigMulAdd(Big &b, uint32_t mul, uint32_t add) {
    uint64_t carry = add;
    for (uint32_t &w : b.w) {
        const uint64_t v = (uint64_t)w * mul + carry;
        w = (uint32_t)v;
        carry = v >> 32;
    }
}

int bigBits(const Big &b) {
    for (int i = kBigWords - 1; i >= 0; i--) {
        if (b.w[i] != 0) {
            return i * 32 + 32 - __builtin_clz(b.w[i]);
        }
    }
    return 0;
}

void bigShiftLeft(Big &b, int bits) {
    const int words = bits / 32;
    const int rest = bits % 32;
    for (int i = kBigWords - 1; i >= 0; i--) {
        uint32_t v = i - words >= 0 ? b.w[i - words] << rest : 0;
        if (rest != 0 && i - words - 1 >= 0) {
            v |= b.w[i - words - 1] >> (32 - rest);
        }
        b.w[i] = v;
    }
}

void bigShiftRightOne(Big &b) {
    for (int i = 0; i < kBigWords; i++) {
        b.w[i] = (b.w[i] >> 1) | (i + 1 < kBigWords ? b.w[i + 1] << 31 : 0);
    }
}

bool bigAtLeast(const Big &a, const Big &b) {
    for (int i = kBigWords - 1; i >= 0; i--) {
        if (a.w[i] != b.w[i]) {
            return a.w[i] > b.w[i];
        }
    }
    return true;
}

void bigSubtract(Big &a, const Big &b) {
    uint64_t borrow = 0;
    for (int i = 0; i < kBigWords; i++) {
        const uint64_t v = (uint64_t)a.w[i] - b.w[i] - borrow;
        a.w[i] = (uint32_t)v;
        borrow = (v >> 32) & 1;
    }
}

bool bigIsZero(const Big &b) {
    for (uint32_t w : b.w) {
        if (w != 0) {
            return false;
        }
    }
    return true;
}

// `q` (at least 54 bits) times 2^exp2, `inexact` when there is more below its
// last bit, rounded to the nearest double (ties to even), then to float.
float roundedFromBits(uint64_t q, int exp2, bool inexact) {
    const int top = 63 - __builtin_clzll(q);
    const int shift = top - 52;
    uint64_t mantissa = q >> shift;
    const uint64_t rest = q & ((1ull << shift) - 1);
    const uint64_t half = 1ull << (shift - 1);
    if (rest > half || (rest == half && (inexact || (mantissa & 1)))) {
        mantissa++;
    }
    int e = exp2 + shift;
    e = e < -2000 ? -2000 : e > 2000 ? 2000 : e;
    return (float)ldexp((double)mantissa, e);
}

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return -1;
}

// Whether `p` starts with `word` (lower case), in any case.
bool startsWithWord(const char *p, const char *word) {
    for (; *word; p++, word++) {
        if ((*p | 0x20) != *word) {
            return false;
        }
    }
    return true;
}

// An exponent's digits after 'e' or 'p' (with its sign), when there are some.
const char *readExponent(const char *p, long *exponent) {
    const char *q = p + 1;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-') {
        q++;
    }
    if (*q < '0' || *q > '9') {
        return p;  // not an exponent: the text ends before the letter
    }
    long value = 0;
    for (; *q >= '0' && *q <= '9'; q++) {
        if (value < 100000) {
            value = value * 10 + (*q - '0');
        }
    }
    *exponent = negative ? -value : value;
    return q;
}

// "0x" and what follows; NULL when no hexadecimal digit follows.
const char *readHex(const char *p, float *value) {
    uint64_t mantissa = 0;
    int digits = 0;
    bool sticky = false;
    bool any = false;
    long exp2 = 0;
    for (; hexValue(*p) >= 0; p++) {
        any = true;
        const int v = hexValue(*p);
        if (digits < kMaxHexDigits) {
            mantissa = mantissa << 4 | (uint64_t)v;
            digits += mantissa != 0;
        } else {
            exp2 += 4;
            sticky |= v != 0;
        }
    }
    if (*p == '.') {
        const char *q = p + 1;
        for (; hexValue(*q) >= 0; q++) {
            any = true;
            const int v = hexValue(*q);
            if (digits < kMaxHexDigits) {
                mantissa = mantissa << 4 | (uint64_t)v;
                digits += mantissa != 0;
                exp2 -= 4;
            } else {
                sticky |= v != 0;
            }
        }
        if (any) {
            p = q;
        }
    }
    if (!any) {
        return NULL;
    }
    if (*p == 'p' || *p == 'P') {
        long e = 0;
        const char *after = readExponent(p, &e);
        if (after != p) {
            exp2 += e;
            p = after;
        }
    }
    if (mantissa == 0) {
        *value = 0.0f;
    } else {
        // Normalised to 64 bits: at least 54, as the rounding needs.
        const int lead = __builtin_clzll(mantissa);
        *value = roundedFromBits(mantissa << lead, (int)(exp2 - lead), sticky);
    }
    return p;
}

// Decimal digits, a point, digits and an exponent; NULL when there is no digit.
const char *readDecimal(const char *p, float *value) {
    Big n;
    bigSet(n, 0);
    int digits = 0;  // significant digits kept in n
    bool sticky = false;
    bool any = false;
    long exp10 = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        any = true;
        if (digits < kMaxDecimalDigits) {
            bigMulAdd(n, 10, (uint32_t)(*p - '0'));
            digits += digits > 0 || *p != '0';
        } else {
            exp10++;
            sticky |= *p != '0';
        }
    }
    if (*p == '.') {
        const char *q = p + 1;
        for (; *q >= '0' && *q <= '9'; q++) {
            any = true;
            if (digits < kMaxDecimalDigits) {
                bigMulAdd(n, 10, (uint32_t)(*q - '0'));
                digits += digits > 0 || *q != '0';
                exp10--;
            } else {
                sticky |= *q != '0';
            }
        }
        if (any) {
            p = q;
        }
    }
    if (!any) {
        return NULL;
    }
    if (*p == 'e' || *p == 'E') {
        long e = 0;
        p = readExponent(p, &e);
        exp10 += e;
    }
    if (digits == 0) {
        *value = 0.0f;
        return p;
    }
    const long lead = digits - 1 + exp10;  // the first digit's power of ten
    if (lead > 39) {
        *value = HUGE_VALF;  // above 1e39: beyond the float's range
        return p;
    }
    if (lead < -47) {
        *value = 0.0f;  // below 1e-47: under half the least float
        return p;
    }
    // value = n * 10^exp10 = (n * 2^s) / (d * 2^-s), with d = 10^-exp10 (or 1
    // and n scaled by 10^exp10): s is chosen so that the quotient q has 63 or
    // 64 bits, found bit by bit against the divisor shifted 63 places.
    Big d;
    bigSet(d, 1);
    for (long i = exp10; i > 0; i--) {
        bigMulAdd(n, 10, 0);
    }
    for (long i = exp10; i < 0; i++) {
        bigMulAdd(d, 10, 0);
    }
    const int s = 63 - (bigBits(n) - bigBits(d));
    if (s > 0) {
        bigShiftLeft(n, s);
    } else {
        bigShiftLeft(d, -s);
    }
    bigShiftLeft(d, 63);
    uint64_t q = 0;
    for (int bit = 63; bit >= 0; bit--) {
        if (bigAtLeast(n, d)) {
            bigSubtract(n, d);
            q |= 1ull << bit;
        }
        bigShiftRightOne(d);
    }
    *value = roundedFromBits(q, -s, sticky || !bigIsZero(n));
    return p;
}

}  // namespace

extern "C" float twp_lua_str2number(const char *s, char **end) {
    const char *p = s;
    while (isSpace(*p)) {
        p++;
    }
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        p++;
    }
    float value = 0.0f;
    const char *after = NULL;
    if (startsWithWord(p, "inf")) {
        value = HUGE_VALF;
        after = p + (startsWithWord(p + 3, "inity") ? 8 : 3);
    } else if (startsWithWord(p, "nan")) {
        value = NAN;
        after = p + 3;
        if (*after == '(') {
            const char *q = after + 1;
            while ((*q >= '0' && *q <= '9') || ((*q | 0x20) >= 'a' && (*q | 0x20) <= 'z') ||
                   *q == '_') {
                q++;
            }
            if (*q == ')') {
                after = q + 1;
            }
        }
    } else if (p[0] == '0' && (p[1] | 0x20) == 'x') {
        after = readHex(p + 2, &value);
        if (after == NULL) {
            value = 0.0f;  // "0x" with no digit: the zero only
            after = p + 1;
        }
    } else {
        after = readDecimal(p, &value);
    }
    if (after == NULL) {
        if (end != NULL) {
            *end = const_cast<char *>(s);
        }
        return 0.0f;
    }
    if (end != NULL) {
        *end = const_cast<char *>(after);
    }
    return negative ? -value : value;
}
