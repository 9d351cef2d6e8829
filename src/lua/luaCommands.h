// The shell's script commands (lua, reloadScript, showStats) and the API's
// runScript request.
#pragma once

#include "jsmn.h"
#include "serial.h"

void ExecLuaInterpreter(Serial *serial, unsigned int argc, char **argv);
void ReloadScript(Serial *serial, unsigned int argc, char **argv);
void ShowStats(Serial *serial, unsigned int argc, char **argv);

// {"runScript":...}: asks the script task to reload the stored script; result 1.
int api_runScript(Serial *serial, const jsmntok_t *json);
