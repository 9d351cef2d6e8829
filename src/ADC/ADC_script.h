// The script functions of the analog inputs, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_GetAnalog(lua_State *L);
