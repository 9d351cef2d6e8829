// The telemetry links' configuration messages: the Bluetooth module, the
// cellular modem and the telemetry stream.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getConnCfg":...} / {"setConnCfg":{"btCfg":{...},"cellCfg":{...},"telCfg":{...}}}
int api_getConnectivityConfig(Serial *serial, const jsmntok_t *json);
int api_setConnectivityConfig(Serial *serial, const jsmntok_t *json);
