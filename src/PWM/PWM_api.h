// The PWM outputs' configuration messages.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getPwmCfg":null|ID} / {"setPwmCfg":{"ID":{<keys>},...}}
int api_getPwmConfig(Serial *serial, const jsmntok_t *json);
int api_setPwmConfig(Serial *serial, const jsmntok_t *json);
