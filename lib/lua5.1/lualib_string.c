/*
** The string library as a read-only table; strings index it through their
** shared metatable, so ("x"):upper() works as usual.
*/
#include "lstrlib.c"
#include "lrotable.h"

static const luaR_table string_rotable = {strlib, NULL};

void twp_luaopen_string (lua_State *L) {
  twp_lua_setrotable(L, LUA_STRLIBNAME, &string_rotable);
  lua_createtable(L, 0, 1);
  lua_pushrotable(L, &string_rotable);
  lua_setfield(L, -2, "__index");
  lua_pushliteral(L, "");
  lua_pushvalue(L, -2);
  lua_setmetatable(L, -2);
  lua_pop(L, 2);
}
