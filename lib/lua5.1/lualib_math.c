/* The math library as a read-only table, with pi and huge. math.random and
** math.randomseed use the unit's own generator (lrotable.h). */
#include <stdlib.h>

#include "lrotable.h"

#define rand() twp_lua_rand()
#define srand(seed) twp_lua_srand((unsigned int)(seed))
#include "lmathlib.c"
#undef srand
#undef rand

static const luaR_number math_numbers[] = {
  {"pi", (lua_Number)PI},
  {"huge", (lua_Number)HUGE_VAL},
  {NULL, 0},
};

static const luaR_table math_rotable = {mathlib, math_numbers};

void twp_luaopen_math (lua_State *L) {
  twp_lua_setrotable(L, LUA_MATHLIBNAME, &math_rotable);
}
