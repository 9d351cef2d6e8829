// JSON writers: a reply is streamed piece by piece straight to the port.
#include "jsmn.h"

#include <string.h>

// Writes JSON tokens to the port in call order, with no buffer and no record of nesting, so the
// caller must pair starts with ends and pass a nonzero `more` exactly when a sibling follows. The
// named value writers share one pattern: quoted key and colon, then the value or null, then the
// optional comma. Keys go out as given, except the message name in json_sendResult, so they must
// already be valid between JSON quotes.
void putQuotedStr(Serial *serial, const char *text) {
    serial->put_c('"');
    serial->put_s(text);
    serial->put_c('"');
}

void putKeyAndColon(Serial *serial, const char *key) {
    putQuotedStr(serial, key);
    serial->put_c(':');
}

void putNull(Serial *serial) {
    serial->put_s("null");
}

void putCommaIfNecessary(Serial *serial, int necessary) {
    if (necessary) {
        serial->put_c(',');
    }
}

void json_objStart(Serial *serial) {
    serial->put_c('{');
}

void json_objStartString(Serial *serial, const char *label) {
    putKeyAndColon(serial, label);
    serial->put_c('{');
}

// JSON keys must be strings, so the number is put in quotes: label 7 gives "7":{.
void json_objStartInt(Serial *serial, int label) {
    serial->put_c('"');
    put_int(serial, label);
    serial->put_s("\":{");
}

void json_objEnd(Serial *serial, int more) {
    serial->put_c('}');
    putCommaIfNecessary(serial, more);
}

// A NULL name is for an array without a key, such as one inside another array.
void json_arrayStart(Serial *serial, const char *name) {
    if (name != NULL) {
        putKeyAndColon(serial, name);
    }
    serial->put_c('[');
}

void json_arrayEnd(Serial *serial, int more) {
    serial->put_c(']');
    putCommaIfNecessary(serial, more);
}

// The caller must write the value next, and any comma after it.
void json_valueStart(Serial *serial, const char *name) {
    putKeyAndColon(serial, name);
}

void json_null(Serial *serial, const char *name, int more) {
    putKeyAndColon(serial, name);
    putNull(serial);
    putCommaIfNecessary(serial, more);
}

void json_int(Serial *serial, const char *name, int value, int more) {
    putKeyAndColon(serial, name);
    put_int(serial, value);
    putCommaIfNecessary(serial, more);
}

void json_uint(Serial *serial, const char *name, unsigned int value, int more) {
    putKeyAndColon(serial, name);
    put_uint(serial, value);
    putCommaIfNecessary(serial, more);
}

void json_float(Serial *serial, const char *name, float value, int precision, int more) {
    putKeyAndColon(serial, name);
    put_float(serial, value, precision);
    putCommaIfNecessary(serial, more);
}

void json_string(Serial *serial, const char *name, const char *value, int more) {
    putKeyAndColon(serial, name);
    // NULL becomes a bare null, distinct from an empty string, which keeps its quotes.
    if (value == NULL) {
        putNull(serial);
    } else {
        // Values come from settings and the host: written through the escaping
        // writer, so whatever a field holds the reply stays valid JSON.
        serial->put_c('"');
        put_escapedString(serial, value, (int)strlen(value));
        serial->put_c('"');
    }
    putCommaIfNecessary(serial, more);
}

void json_escapedString(Serial *serial, const char *name, const char *value, int more) {
    putKeyAndColon(serial, name);
    if (value == NULL) {
        putNull(serial);
    } else {
        serial->put_c('"');
        int length = 0;
        while (value[length] != '\0') {
            length++;
        }
        put_escapedString(serial, value, length);
        serial->put_c('"');
    }
    putCommaIfNecessary(serial, more);
}

// The last element must pass 0 for `more`, because JSON allows no comma before the closing
// bracket.
void json_arrayElementInt(Serial *serial, int value, int more) {
    put_int(serial, value);
    putCommaIfNecessary(serial, more);
}

void json_arrayElementFloat(Serial *serial, float value, int precision, int more) {
    put_float(serial, value, precision);
    putCommaIfNecessary(serial, more);
}

// messageName must not be NULL, since strlen reads it. For "ping" and code 1 the reply is
// {"ping":{"rc":1}}, with no commas because nothing follows at either level.
void json_sendResult(Serial *serial, const char *messageName, int resultCode) {
    json_objStart(serial);
    // The name is the host's (an unknown message's too): escaped like a value.
    serial->put_c('"');
    put_escapedString(serial, messageName, (int)strlen(messageName));
    serial->put_s("\":{");
    json_int(serial, "rc", resultCode, 0);
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
}
