// The live status message: each module's state in one reply, for hosts that
// show the unit at a glance.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getStatus":...}: system, GPS, cell, bt, logging, track and telemetry.
int api_getStatus(Serial *serial, const jsmntok_t *json);
