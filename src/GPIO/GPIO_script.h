// The script functions of the digital ports and the push button, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_GetGPIO(lua_State *L);
int Lua_SetGPIO(lua_State *L);
int Lua_GetButton(lua_State *L);
