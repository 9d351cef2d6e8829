// Number to text for the interpreter: tostring, concatenation and the string
// library's numeric conversions all use the unit's own formatters.
#include <stddef.h>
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
