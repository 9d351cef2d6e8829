// The script functions of the PWM outputs and their clock, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_SetPWMDutyCycle(lua_State *L);
int Lua_SetPWMPeriod(lua_State *L);
int Lua_SetAnalogOut(lua_State *L);
int Lua_SetPWMClockFrequency(lua_State *L);
int Lua_GetPWMClockFrequency(lua_State *L);
