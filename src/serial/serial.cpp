// The line readers of the shell and the API, and the writers.
#include "serial.h"

#include <string.h>

#include "modp_numtoa.h"

namespace {

constexpr char BACKSPACE = 0x08;
// What the Backspace key of most terminals sends; edited as a backspace.
constexpr char DELETE = 0x7F;
constexpr char CARRIAGE_RETURN = 0x0D;

// Stores bytes until a carriage return (not stored) or a full buffer, dropping
// NULs. Interactively, every stored byte is echoed, a backspace takes back the
// last one (echoing a backspace; DEL counts as a backspace), and the end of the line is echoed as CR LF.
int read_line_with(Serial *serial, char *buffer, size_t bufferSize, bool interactive) {
    if (bufferSize == 0) {
        return 0;
    }
    size_t count = 0;
    while (count < bufferSize - 1) {
        char c = serial->get_c();
        if (c == CARRIAGE_RETURN) {
            break;
        }
        if (c == '\0') {
            continue;
        }
        if (interactive && (c == BACKSPACE || c == DELETE)) {
            if (count > 0) {
                count--;
                serial->put_c(BACKSPACE);
            }
            continue;
        }
        if (interactive) {
            serial->put_c(c);
        }
        buffer[count++] = c;
    }
    if (interactive) {
        put_crlf(serial);
    }
    buffer[count] = '\0';
    return (int)count;
}

}  // namespace

int read_line(Serial *serial, char *buffer, size_t bufferSize) {
    return read_line_with(serial, buffer, bufferSize, false);
}

int interactive_read_line(Serial *serial, char *buffer, size_t bufferSize) {
    return read_line_with(serial, buffer, bufferSize, true);
}

void put_int(Serial *serial, int n) {
    char buf[12];
    modp_itoa10(n, buf);
    serial->put_s(buf);
}

void put_uint(Serial *serial, unsigned int n) {
    char buf[11];
    modp_uitoa10(n, buf);
    serial->put_s(buf);
}

void put_ll(Serial *serial, long long l) {
    char buf[21];
    modp_ltoa10(l, buf);
    serial->put_s(buf);
}

// A value that is not finite (an erased or damaged stored float) has no JSON
// number: it is written as null.
void put_float(Serial *serial, float f, int precision) {
    if (!__builtin_isfinite(f)) {
        serial->put_s("null");
        return;
    }
    char buf[22];
    modp_ftoa(f, buf, precision);
    serial->put_s(buf);
}

void put_double(Serial *serial, double f, int precision) {
    if (!__builtin_isfinite(f)) {
        serial->put_s("null");
        return;
    }
    char buf[22];
    modp_dtoa(f, buf, precision);
    serial->put_s(buf);
}

void put_nameString(Serial *serial, const char *s, const char *v) {
    serial->put_s(s);
    serial->put_s("=\"");
    serial->put_s(v);
    serial->put_s("\";");
}

void put_crlf(Serial *serial) {
    serial->put_s("\r\n");
}

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the JSON escape that starts at v[at] (a backslash) and lies
// whole within `length` bytes, or 0 when it is not one.
int escape_length(const char *v, int at, int length) {
    if (at + 1 >= length) {
        return 0;
    }
    switch (v[at + 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return 2;
        case 'u':
            if (at + 5 < length && is_hex_digit(v[at + 2]) && is_hex_digit(v[at + 3]) &&
                is_hex_digit(v[at + 4]) && is_hex_digit(v[at + 5])) {
                return 6;
            }
            return 0;
        default:
            return 0;
    }
}

// The length of the well-formed UTF-8 character of two to four bytes that starts
// at v[at] and lies whole within `length` bytes (shortest form, no surrogates,
// nothing past U+10FFFF), or 0 when it is not one.
int utf8_length(const char *v, int at, int length) {
    const unsigned char lead = static_cast<unsigned char>(v[at]);
    int more;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (at + more >= length) {
        return 0;
    }
    for (int i = 1; i <= more; i++) {
        const unsigned char c = static_cast<unsigned char>(v[at + i]);
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) {
            return 0;
        }
    }
    return more + 1;
}

// Every byte goes out with put_c.
void put_pair(Serial *serial, char first, char second) {
    serial->put_c(first);
    serial->put_c(second);
}

void put_unicode_escape(Serial *serial, unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    put_pair(serial, '\\', 'u');
    put_pair(serial, '0', '0');
    serial->put_c(hex[c >> 4]);
    serial->put_c(hex[c & 0x0F]);
}

// The JSON string writer behind both escaping writers. CR, LF and the double
// quote become \r, \n and \"; other control bytes, and bytes that do not
// begin a whole UTF-8 character within `length`, become \u00XX (the byte's
// value); whole UTF-8 characters are written as they are. A backslash that
// begins a whole JSON escape is kept with the escape when `keepEscapes` is set
// (texts stored as the host sent them, escapes and all); every other backslash
// is doubled. The result is always a valid JSON string body, however the text
// was cut.
void put_json_text(Serial *serial, const char *v, int length, bool keepEscapes) {
    int i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if (c == '\r') {
            put_pair(serial, '\\', 'r');
        } else if (c == '\n') {
            put_pair(serial, '\\', 'n');
        } else if (c == '"') {
            put_pair(serial, '\\', '"');
        } else if (c == '\\') {
            const int escape = keepEscapes ? escape_length(v, i, length) : 0;
            if (escape > 0) {
                for (int k = 0; k < escape; k++) {
                    serial->put_c(v[i + k]);
                }
                i += escape;
                continue;
            }
            put_pair(serial, '\\', '\\');
        } else if (c < 0x20) {
            put_unicode_escape(serial, c);
        } else if (c >= 0x80) {
            const int whole = utf8_length(v, i, length);
            if (whole == 0) {
                put_unicode_escape(serial, c);
            } else {
                for (int k = 0; k < whole; k++) {
                    serial->put_c(v[i + k]);
                }
                i += whole;
                continue;
            }
        } else {
            serial->put_c(static_cast<char>(c));
        }
        i++;
    }
}

}  // namespace

void put_escapedString(Serial *serial, const char *v, int length) {
    put_json_text(serial, v, length, true);
}

void put_escapedText(Serial *serial, const char *v, int length) {
    put_json_text(serial, v, length, false);
}

int serial_device_read_line(serial_get_c_wait_fn get_c_wait, char *s, int len, size_t delay) {
    if (len <= 0) {
        return 0;
    }
    int count = 0;
    while (count < len - 1) {
        char c;
        if (get_c_wait(&c, delay) == 0) {
            break;
        }
        s[count++] = c;
        if (c == '\n') {
            break;
        }
    }
    s[count] = '\0';
    return count;
}
