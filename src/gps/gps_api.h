// The GPS channels' API messages.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getGpsCfg":...} / {"setGpsCfg":{"sr":HZ,"pos":1,"speed":1,...}}
int api_getGpsConfig(Serial *serial, const jsmntok_t *json);
int api_setGpsConfig(Serial *serial, const jsmntok_t *json);
