// The API messages and the shell command of the stored configuration: writing it
// to flash and the factory reset (the configuration, script and track database).
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"flashCfg":...}: writes the working configuration to flash.
int api_flashConfig(Serial *serial, const jsmntok_t *json);
// {"facReset":...}: the default configuration, script and track database.
int api_factoryReset(Serial *serial, const jsmntok_t *json);

// Shell: resetConfig.
void ResetConfig(Serial *serial, unsigned int argc, char **argv);
