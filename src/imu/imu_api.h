// The accelerometer and yaw channels' configuration messages.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getImuCfg":null|ID} / {"setImuCfg":{"ID":{<keys>},...}}
int api_getImuConfig(Serial *serial, const jsmntok_t *json);
int api_setImuConfig(Serial *serial, const jsmntok_t *json);
// {"calImu":...}: the accelerometer's zero calibration, at rest.
int api_calibrateImu(Serial *serial, const jsmntok_t *json);
