// The functions scripts call: the base group (tick rate, printing, log level)
// and the logger group (inputs, outputs, logging, ports, virtual channels),
// registered as light functions in the globals of every new interpreter, and
// the unit's os table.
#pragma once

#include "lua_api.h"

void registerBaseLuaFunctions(lua_State *L);
void registerLuaLoggerBindings(lua_State *L);

// os with clock, time, date and difftime on the unit's own clock (uptime and
// GPS time); nothing that reaches a file, a process or the environment.
void luaopen_unit_os(lua_State *L);

// Stores each row of `functions` (ended by a row without name) as a global.
void registerLuaFunctions(lua_State *L, const luaL_Reg *functions);
