// The pulse inputs' configuration messages.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getTimerCfg":null|ID} / {"setTimerCfg":{"ID":{<keys>},...}}
int api_getTimerConfig(Serial *serial, const jsmntok_t *json);
int api_setTimerConfig(Serial *serial, const jsmntok_t *json);
