// The JSON API dispatcher: one request object per line, one reply line per request.
//
// Adding a message: write the handler (form of api_func) in your module, declare
// it in your module's header, include that header in src/messaging/api_table.cpp
// and add its row to the table there (and your module to DEPS in
// src/messaging/CMakeLists.txt). The table lives only in api_table.cpp.
#pragma once

#include <stddef.h>

#include "jsmn.h"
#include "serial.h"

#define API_RESULT_OK 1
#define API_RESULT_REPLIED 2  // the handler wrote its own reply; no result object follows
#define API_RESULT_UNKNOWN 0
#define API_RESULT_BAD_PARAMETER -1
#define API_RESULT_BAD_MESSAGE -2
#define API_RESULT_FAILED -99

// A handler gets the port the request came on and the value token of the
// request's only member (whatever its kind).
typedef int (*api_func)(Serial *serial, const jsmntok_t *json);

typedef struct {
    const char *cmd;
    api_func func;
} api_t;

void initApi(void);

// Handles one NUL-terminated request line in `buffer` (capacity bufferSize) with
// the message table `table` (ended by a row whose cmd is none), modifying the
// line in place, and writes the reply and its line end to `serial`. Returns the
// handler's result, 0 for an unknown message, -2 for a line that is not a
// request (a tokenizer error is logged as "API Error: <code>"). The unit's own
// table and process_api are messaging's (messaging.h).
int process_api_table(const api_t *table, Serial *serial, char *buffer, size_t bufferSize);

// The heartbeat: {"hb":N}, N the milliseconds since start-up.
int api_heart_beat(Serial *serial, const jsmntok_t *json);
