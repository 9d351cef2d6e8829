// The script functions of OBD-II, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_ReadOBD2(lua_State *L);
