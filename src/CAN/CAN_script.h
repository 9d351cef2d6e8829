// The script functions of the CAN bus, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_InitCAN(lua_State *L);
int Lua_SendCANMessage(lua_State *L);
int Lua_ReceiveCANMessage(lua_State *L);
int Lua_SetCANFilter(lua_State *L);
