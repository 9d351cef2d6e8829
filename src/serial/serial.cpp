// The line readers of the shell and the API, and the writers.
#include "serial.h"

#include <string.h>

#include "modp_numtoa.h"

namespace {

constexpr char BACKSPACE = 0x08;
constexpr char CARRIAGE_RETURN = 0x0D;

// Stores bytes until a carriage return (not stored) or a full buffer, dropping
// NULs. Interactively, every stored byte is echoed, a backspace takes back the
// last one (echoing a backspace), and the end of the line is echoed as CR LF.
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
        if (interactive && c == BACKSPACE) {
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

void put_float(Serial *serial, float f, int precision) {
    char buf[22];
    modp_ftoa(f, buf, precision);
    serial->put_s(buf);
}

void put_double(Serial *serial, double f, int precision) {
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

void put_escapedString(Serial *serial, const char *v, int length) {
    for (int i = 0; i < length; i++) {
        char c = v[i];
        switch (c) {
            case '\r':
                serial->put_c('\\');
                serial->put_c('r');
                break;
            case '\n':
                serial->put_c('\\');
                serial->put_c('n');
                break;
            case '"':
                serial->put_c('\\');
                serial->put_c('"');
                break;
            default:
                serial->put_c(c);
                break;
        }
    }
}
