// The analog inputs' configuration messages.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getAnalogCfg":null|ID} / {"setAnalogCfg":{"ID":{<keys>},...}}
int api_getAnalogConfig(Serial *serial, const jsmntok_t *json);
int api_setAnalogConfig(Serial *serial, const jsmntok_t *json);
