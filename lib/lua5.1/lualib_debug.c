/*
** The debug library as a read-only table. The runtime's count hook cannot be
** removed or replaced: debug.sethook raises an error, and debug.gethook reports
** the runtime's hook as an external one. debug.debug, which reads the host's
** standard input, is left out. getlocal, setlocal and traceback take any
** local number or level.
*/
#include "lua.h"

/* A local's number below 1 names no local, and Lua 5.1 gives nil for it, but
** on the way counts it down past INT_MIN for -2^31 (undefined behaviour):
** such numbers are answered here. lua_setlocal pops the value either way. */
static const char *twp_getlocal (lua_State *L, const lua_Debug *ar, int n) {
  return n > 0 ? lua_getlocal(L, ar, n) : NULL;
}

static const char *twp_setlocal (lua_State *L, const lua_Debug *ar, int n) {
  if (n > 0) return lua_setlocal(L, ar, n);
  lua_pop(L, 1);
  return NULL;
}

#define lua_getlocal twp_getlocal
#define lua_setlocal twp_setlocal
#include "ldblib.c"
#include "lrotable.h"

static int twp_db_sethook (lua_State *L) {
  return luaL_error(L, "debug.sethook: the hook is reserved by the unit");
}

/* A level past the deepest stack there can be names no level, as in Lua 5.1,
** but the traceback counts a level of INT_MAX up past it (undefined
** behaviour): such levels are brought down to that depth first. */
static int twp_db_errorfb (lua_State *L) {
  int arg = lua_isthread(L, 1) ? 1 : 0;
  if (lua_isnumber(L, arg+2) && lua_tonumber(L, arg+2) > LUAI_MAXCALLS) {
    lua_pushinteger(L, LUAI_MAXCALLS);
    lua_replace(L, arg+2);
  }
  return db_errorfb(L);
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
  {"traceback", twp_db_errorfb},
  {NULL, NULL}
};

static const luaR_table debug_rotable = {twp_dblib, NULL};

void twp_luaopen_debug (lua_State *L) {
  twp_lua_setrotable(L, LUA_DBLIBNAME, &debug_rotable);
}
