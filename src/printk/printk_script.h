// The script functions of the diagnostic log's level, registered by the script
// runtime's base table (luaBaseBindings.cpp). Each takes its arguments from the
// interpreter's stack and pushes its result; none raises a script error.
//
// The interpreter's own header: the firmware's (lua_api.h) is the script
// store's, a module above this one.
#pragma once

extern "C" {
#include "lua.h"
}

int Lua_SetLogLevel(lua_State *L);
int Lua_GetLogLevel(lua_State *L);
