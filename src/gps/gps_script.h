// The script functions of the GPS, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_GetGPSSatellites(lua_State *L);
int Lua_GetGPSPosition(lua_State *L);
int Lua_GetGPSSpeed(lua_State *L);
int Lua_GetGPSQuality(lua_State *L);
int Lua_GetGpsSecondsSinceFirstFix(lua_State *L);
