// The script functions of the timer inputs, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_GetRPM(lua_State *L);
int Lua_GetPeriodMs(lua_State *L);
int Lua_GetFrequency(lua_State *L);
int Lua_GetTimerRaw(lua_State *L);
int Lua_ResetTimerCount(lua_State *L);
int Lua_GetTimerCount(lua_State *L);
