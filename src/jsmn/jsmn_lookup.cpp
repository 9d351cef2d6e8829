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

// Works in one buffer because the write position never passes the read position: an escape takes
// two characters and yields one.
void unescapeTextField(char *data) {
    char *out = data;
    const char *in = data;
    while (*in != '\0') {
        if (*in != '\\') {
            *out++ = *in++;
            continue;
        }
        char next = in[1];
        // Stopping here keeps the two-character step below from jumping over the NUL.
        if (next == '\0') {
            break;
        }
        switch (next) {
            case 'n':
                *out++ = '\n';
                break;
            case 'r':
                *out++ = '\r';
                break;
            case '"':
                *out++ = '"';
                break;
            case '\\':
                *out++ = '\\';
                break;
            default:
                *out++ = ' ';
                break;
        }
        in += 2;
    }
    *out = '\0';
}
