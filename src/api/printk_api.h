// The diagnostic log's messages. They sit in the API module rather than in
// src/printk because the dispatcher logs through printk: printk is below the API.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getLogfile":...}: the log's ring, escaped, as one JSON string.
int api_getLogfile(Serial *serial, const jsmntok_t *json);
// {"setLogfileLevel":{"level":L}}: levels 0 to 8; a number that is not plain is refused.
int api_setLogfileLevel(Serial *serial, const jsmntok_t *json);
