// The script functions of lap timing, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_GetGPSDistance(lua_State *L);
int Lua_GetLapCount(lua_State *L);
int Lua_GetLapTime(lua_State *L);
int Lua_GetGPSAtStartFinish(lua_State *L);
