// Token lookups used by the API handlers to read named fields of a request.
#include <string.h>

#include "jsmn.h"
#include "modp_atonum.h"

namespace {

// No token the parser fills has both offsets 0: a string starts after its quote, at 1 or later,
// and other finished tokens are at least one character long.
bool is_unused(const jsmntok_t *tok) {
    return tok->start == 0 && tok->end == 0;
}

// The token after `match` when it is a used token of the given kind.
const jsmntok_t *value_after(const jsmntok_t *match, jsmntype_t type) {
    if (match == NULL) {
        return NULL;
    }
    // Reading one past the match relies on the unused slot at the end of the array; a match on the
    // last token lands there and gives NULL.
    const jsmntok_t *value = match + 1;
    if (is_unused(value) || value->type != type || value->data == NULL) {
        return NULL;
    }
    return jsmn_trimData(value);
}

}  // namespace

const jsmntok_t *findNode(const jsmntok_t *node, const char *name) {
    for (const jsmntok_t *tok = node; !is_unused(tok); tok++) {
        if (tok->data == NULL) {
            continue;
        }
        // Terminating first lets strcmp see this token's text alone rather than the rest of the
        // message. Trimming a container writes only behind its closing bracket, so the tokens
        // inside it remain readable.
        jsmn_trimData(tok);
        if (strcmp(tok->data, name) == 0) {
            return tok;
        }
    }
    return NULL;
}

const jsmntok_t *findValueNode(const jsmntok_t *node, const char *name) {
    return value_after(findNode(node, name), JSMN_PRIMITIVE);
}

int jsmn_plainInt(const char *text, int32_t min, int32_t max, int32_t *target) {
    if (text == NULL) {
        return 0;
    }
    const bool negative = *text == '-';
    const char *p = negative ? text + 1 : text;
    // Requires one digit at least, which refuses an empty text and a lone '-'.
    if (*p < '0' || *p > '9') {
        return 0;
    }
    // Accumulated as a magnitude that stops growing past 2^31.
    int64_t magnitude = 0;
    for (; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
        magnitude = magnitude * 10 + (*p - '0');
        // Exactly 2^31 is let through because -2147483648 needs it; as a positive number it fails
        // the range check below, since max is a 32-bit value. Stopping here also keeps the 64-bit
        // product from overflowing on long digit strings.
        if (magnitude > (int64_t)1 << 31) {
            return 0;
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < min || value > max) {
        return 0;
    }
    *target = (int32_t)value;
    return 1;
}

int setIntValueIfExists(const jsmntok_t *root, const char *fieldName, int32_t *target) {
    const jsmntok_t *value = findValueNode(root, fieldName);
    if (value == NULL) {
        return 0;
    }
    *target = modp_atoi(value->data);
    return 1;
}

int setUnsignedCharValueIfExists(const jsmntok_t *root, const char *fieldName, uint8_t *target,
                                 int (*filter)(int)) {
    const jsmntok_t *value = findValueNode(root, fieldName);
    if (value == NULL) {
        return 0;
    }
    // The cut comes before the filter, so 300 reaches the filter as 44.
    uint8_t v = (uint8_t)modp_atoi(value->data);
    if (filter != NULL) {
        v = (uint8_t)filter(v);
    }
    *target = v;
    return 1;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The four hex digits at `in` as a code unit, or -1.
long hexUnit(const char *in) {
    long unit = 0;
    for (int i = 0; i < 4; i++) {
        const int d = hexDigit(in[i]);  // stops at a NUL: it is no digit
        if (d < 0) {
            return -1;
        }
        unit = unit * 16 + d;
    }
    return unit;
}

// `code` in UTF-8 into `out`; the number of bytes (1 to 4).
size_t putUtf8(unsigned long code, char *out) {
    if (code < 0x80) {
        out[0] = char(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = char(0xC0 | (code >> 6));
        out[1] = char(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = char(0xE0 | (code >> 12));
        out[1] = char(0x80 | ((code >> 6) & 0x3F));
        out[2] = char(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (code >> 18));
    out[1] = char(0x80 | ((code >> 12) & 0x3F));
    out[2] = char(0x80 | ((code >> 6) & 0x3F));
    out[3] = char(0x80 | (code & 0x3F));
    return 4;
}

// Decodes the escape after a backslash at `in` (pointing past the backslash)
// into `bytes`; returns how many input characters it took, 0 for a lone
// backslash at the end. `*count` gets the number of bytes.
size_t decodeEscape(const char *in, char *bytes, size_t *count) {
    *count = 1;
    switch (in[0]) {
        case '\0':
            *count = 0;
            return 0;
        case 'n':
            bytes[0] = '\n';
            return 1;
        case 'r':
            bytes[0] = '\r';
            return 1;
        case 't':
            bytes[0] = '\t';
            return 1;
        case 'b':
            bytes[0] = '\b';
            return 1;
        case 'f':
            bytes[0] = '\f';
            return 1;
        case '"':
        case '\\':
        case '/':
            bytes[0] = in[0];
            return 1;
        case 'u': {
            long unit = hexUnit(in + 1);
            if (unit < 0) {
                break;  // not four hex digits: one space, as any unknown escape
            }
            size_t taken = 5;
            unsigned long code = static_cast<unsigned long>(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF && in[5] == '\\' && in[6] == 'u') {
                const long low = hexUnit(in + 7);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + ((code - 0xD800) << 10) + static_cast<unsigned long>(low - 0xDC00);
                    taken = 11;
                }
            }
            if (code == 0) {
                bytes[0] = ' ';  // a text here ends at its first NUL: U+0000 is a space
            } else if (code >= 0xD800 && code <= 0xDFFF) {
                *count = putUtf8(0xFFFD, bytes);  // half a pair alone
            } else {
                *count = putUtf8(code, bytes);
            }
            return taken;
        }
        default:
            break;
    }
    bytes[0] = ' ';
    return 1;
}

// Decodes the JSON string text `in` into `out`, at most `room` - 1 bytes and a
// NUL; a character whose bytes do not all fit is left out with the rest. `out`
// may be `in`: no escape is shorter than what it decodes to.
void decodeJsonText(const char *in, char *out, size_t room) {
    if (room == 0) {
        return;
    }
    char *const last = out + room - 1;
    while (*in != '\0') {
        char bytes[4];
        size_t count = 1;
        if (*in != '\\') {
            bytes[0] = *in++;
        } else {
            const size_t taken = decodeEscape(in + 1, bytes, &count);
            if (taken == 0) {
                break;  // a final lone backslash is dropped
            }
            in += 1 + taken;
        }
        if (static_cast<size_t>(last - out) < count) {
            break;
        }
        for (size_t i = 0; i < count; i++) {
            *out++ = bytes[i];
        }
    }
    *out = '\0';
}

}  // namespace

int setStringValueIfExists(const jsmntok_t *root, const char *fieldName, char *target,
                           size_t maxLen) {
    const jsmntok_t *value = value_after(findNode(root, fieldName), JSMN_STRING);
    if (value == NULL) {
        return 0;
    }
    // With maxLen 4, "abcdef" is stored as "abc". With maxLen 0 nothing is written, yet the field
    // still counts as found. Escapes are copied as they stand.
    if (maxLen > 0) {
        size_t n = strlen(value->data);
        if (n > maxLen - 1) {
            n = maxLen - 1;
        }
        memcpy(target, value->data, n);
        target[n] = '\0';
    }
    return 1;
}

void unescapeTextField(char *data) {
    decodeJsonText(data, data, strlen(data) + 1);
}
