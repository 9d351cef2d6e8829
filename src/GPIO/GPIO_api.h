// The digital ports' configuration messages.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getGpioCfg":null|ID} / {"setGpioCfg":{"ID":{<keys>},...}}
int api_getGpioConfig(Serial *serial, const jsmntok_t *json);
int api_setGpioConfig(Serial *serial, const jsmntok_t *json);
