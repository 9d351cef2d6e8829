/*
** The debug library as a read-only table. The runtime's count hook cannot be
** removed or replaced: debug.sethook raises an error, and debug.gethook reports
** the runtime's hook as an external one. debug.debug, which reads the host's
** standard input, is left out.
*/
#include "ldblib.c"
#include "lrotable.h"

static int twp_db_sethook (lua_State *L) {
  return luaL_error(L, "debug.sethook: the hook is reserved by the unit");
}

static const luaL_Reg twp_dblib[] = {
  {"getfenv", db_getfenv},
  {"gethook", db_gethook},
  {"getinfo", db_getinfo},
  {"getlocal", db_getlocal},
  {"getregistry", db_getregistry},
  {"getmetatable", db_getmetatable},
  {"getupvalue", db_getupvalue},
  {"setfenv", db_setfenv},
  {"sethook", twp_db_sethook},
  {"setlocal", db_setlocal},
  {"setmetatable", db_setmetatable},
  {"setupvalue", db_setupvalue},
  {"traceback", db_errorfb},
  {NULL, NULL}
};

static const luaR_table debug_rotable = {twp_dblib, NULL};

void twp_luaopen_debug (lua_State *L) {
  twp_lua_setrotable(L, LUA_DBLIBNAME, &debug_rotable);
}
