// The lap channels' API messages.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getLapCfg":...} / {"setLapCfg":{"lapCount":{...},...,"elapsedTime":{...}}}
int api_getLapConfig(Serial *serial, const jsmntok_t *json);
int api_setLapConfig(Serial *serial, const jsmntok_t *json);
