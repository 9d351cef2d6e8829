/* The table library as a read-only table. */
#include "ltablib.c"
#include "lrotable.h"

static const luaR_table table_rotable = {tab_funcs, NULL};

void twp_luaopen_table (lua_State *L) {
  twp_lua_setrotable(L, LUA_TABLIBNAME, &table_rotable);
}
