// The API messages of the indexed input and output channels (analog,
// accelerometer, digital ports, timers, PWM), the live status and the accelerometer calibration.
#pragma once

#include "jsmn.h"
#include "loggerConfig.h"
#include "serial.h"

// {"get<Family>Cfg":null|ID|...} / {"set<Family>Cfg":{"ID":{<keys>},...}}
int api_getAnalogConfig(Serial *serial, const jsmntok_t *json);
int api_setAnalogConfig(Serial *serial, const jsmntok_t *json);
int api_getImuConfig(Serial *serial, const jsmntok_t *json);
int api_setImuConfig(Serial *serial, const jsmntok_t *json);
int api_getGpioConfig(Serial *serial, const jsmntok_t *json);
int api_setGpioConfig(Serial *serial, const jsmntok_t *json);
int api_getTimerConfig(Serial *serial, const jsmntok_t *json);
int api_setTimerConfig(Serial *serial, const jsmntok_t *json);
int api_getPwmConfig(Serial *serial, const jsmntok_t *json);
int api_setPwmConfig(Serial *serial, const jsmntok_t *json);
// {"getStatus":...}: system, GPS, cell, bt, logging, track and telemetry.
int api_getStatus(Serial *serial, const jsmntok_t *json);
// {"calImu":...}: the accelerometer's zero calibration, at rest.
int api_calibrateImu(Serial *serial, const jsmntok_t *json);
