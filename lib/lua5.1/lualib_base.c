/*
** The base library and the coroutine table, built from the interpreter's own
** sources: the base functions become light functions in the globals, the
** coroutine table a read-only table. Scripts cannot read files: dofile and
** loadfile are replaced by functions that say so (and the library's own ones
** read no file either). print writes to the runtime's output, not to a
** standard stream. newproxy is left out.
*/
#include <stdio.h>

#include "lauxlib.h"
#include "lrotable.h"

#define luaL_loadfile(L, filename) twp_lua_nofile((L), (filename))
#define fputs(text, stream) twp_lua_output(text)
#include "lbaselib.c"
#undef fputs
#undef luaL_loadfile

static int twp_loadfile (lua_State *L) {
  lua_pushnil(L);
  lua_pushliteral(L, "loadfile: scripts cannot read files on this unit");
  return 2;
}

static int twp_dofile (lua_State *L) {
  return luaL_error(L, "dofile: scripts cannot read files on this unit");
}

static const luaR_table coroutine_rotable = {co_funcs, NULL};

void twp_luaopen_base (lua_State *L) {
  const luaL_Reg *f;
  luaopen_base(L);
  lua_pop(L, 2);
  for (f = base_funcs; f->name != NULL; f++) {
    lua_pushlightfunction(L, f->func);
    lua_setfield(L, LUA_GLOBALSINDEX, f->name);
  }
  lua_pushlightfunction(L, twp_loadfile);
  lua_setfield(L, LUA_GLOBALSINDEX, "loadfile");
  lua_pushlightfunction(L, twp_dofile);
  lua_setfield(L, LUA_GLOBALSINDEX, "dofile");
  twp_lua_setrotable(L, LUA_COLIBNAME, &coroutine_rotable);
  /* newproxy is the only way a script could make a userdata with a __gc
  ** metamethod, which the collector would run with hooks off and outside any
  ** protected call: scripts do not get it. */
  lua_pushnil(L);
  lua_setfield(L, LUA_GLOBALSINDEX, "newproxy");
  /* nothing is loaded through the package library: drop its bookkeeping */
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, "_LOADED");
}
