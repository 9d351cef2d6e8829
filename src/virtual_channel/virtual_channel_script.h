// The script functions of virtual channels, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_AddVirtualChannel(lua_State *L);
int Lua_SetVirtualChannelValue(lua_State *L);
