// The CAN bus's configuration messages.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getCanCfg":...} / {"setCanCfg":{"en":E,"baud":[B]}}
int api_getCanConfig(Serial *serial, const jsmntok_t *json);
int api_setCanConfig(Serial *serial, const jsmntok_t *json);
