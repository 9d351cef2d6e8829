// Byte-stream ports: every port of the unit is reached through one Serial record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SERIAL_WAIT_FOREVER 0xFFFFFFFFu

typedef enum {
    SERIAL_USB = 0,
    SERIAL_GPS = 1,
    SERIAL_TELEMETRY = 2,
    SERIAL_WIRELESS = 3,
    SERIAL_AUX = 4,
    SERIAL_COUNT = 5,
} serial_id_t;

typedef struct {
    void (*init)(unsigned int bits, unsigned int parity, unsigned int stopBits, unsigned int baud);
    int (*get_c_wait)(char *c, size_t delay);
    char (*get_c)(void);
    int (*get_line)(char *s, int len);
    int (*get_line_wait)(char *s, int len, size_t delay);
    void (*put_c)(char c);
    void (*put_s)(const char *);
    void (*flush)(void);
} Serial;


int read_line(Serial *serial, char *buffer, size_t bufferSize);
int interactive_read_line(Serial *serial, char *buffer, size_t bufferSize);

// Line reader of the device records: reads bytes with `get_c_wait`, storing each,
// until len - 1 are stored, a line feed has been stored, or a wait timed out;
// then terminates the buffer and returns the count.
typedef int (*serial_get_c_wait_fn)(char *c, size_t delay);
int serial_device_read_line(serial_get_c_wait_fn get_c_wait, char *s, int len, size_t delay);

void put_int(Serial *serial, int n);
void put_uint(Serial *serial, unsigned int n);
void put_ll(Serial *serial, long long l);
void put_float(Serial *serial, float f, int precision);
void put_double(Serial *serial, double f, int precision);
void put_nameString(Serial *serial, const char *s, const char *v);
void put_crlf(Serial *serial);
// JSON string bodies that are always valid JSON (see serial.cpp): the first
// `length` bytes of `v`. put_escapedString is for texts stored as a host sent
// them (their whole escapes are kept); put_escapedText for plain texts (every
// backslash doubled).
void put_escapedString(Serial *serial, const char *v, int length);
void put_escapedText(Serial *serial, const char *v, int length);
