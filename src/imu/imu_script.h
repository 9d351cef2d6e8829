// The script functions of the accelerometer, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_ReadImu(lua_State *L);
int Lua_ReadImuRaw(lua_State *L);
int Lua_CalibrateImuZero(lua_State *L);
