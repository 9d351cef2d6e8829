// The OBD-II configuration messages.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getObd2Cfg":...} / {"setObd2Cfg":{"index":I,"pids":[{...,"pid":P},...],"en":E}}: PID
// slots in pages of at most 10 from slot I.
int api_getObd2Config(Serial *serial, const jsmntok_t *json);
int api_setObd2Config(Serial *serial, const jsmntok_t *json);
