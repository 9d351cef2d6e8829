// The script functions of logging, the stored configuration and the tick count, registered by the script runtime's
// table (luaLoggerBindings.cpp). Each takes its arguments from the interpreter's
// stack and pushes its result; none raises a script error.
#pragma once

#include "lua_api.h"

int Lua_GetTickCount(lua_State *L);
int Lua_GetTicksPerSecond(lua_State *L);
int Lua_StartLogging(lua_State *L);
int Lua_StopLogging(lua_State *L);
int Lua_IsLogging(lua_State *L);
int Lua_FlashLoggerConfig(lua_State *L);
int Lua_SetBackgroundStreaming(lua_State *L);
int Lua_GetBackgroundStreaming(lua_State *L);
