/*
** Read-only tables: lookup by name in the tables' constant arrays.
*/
#include <string.h>

#define LUA_CORE
#include "lua.h"
#include "lobject.h"
#include "lstate.h"
#include "lrotable.h"

void luaR_get (const void *t, const TValue *key, TValue *val) {
  const luaR_table *rt = (const luaR_table *)t;
  /* A key of any other type skips both scans and reads as nil; the number 1 is not converted to
     "1". */
  if (ttisstring(key)) {
    const char *name = svalue(key);
    size_t len = tsvalue(key)->len;
    const luaL_Reg *f;
    const luaR_number *n;
    for (f = rt->funcs; f != NULL && f->name != NULL; f++) {
      /* Lengths must agree before the bytes are compared, since a Lua string may contain zero
         bytes: "pi" followed by a zero byte and "x" has length 4 and does not match "pi". */
      if (strlen(f->name) == len && memcmp(f->name, name, len) == 0) {
        setfvalue(val, f->func);
        return;
      }
    }
    for (n = rt->numbers; n != NULL && n->name != NULL; n++) {
      if (strlen(n->name) == len && memcmp(n->name, name, len) == 0) {
        setnvalue(val, n->value);
        return;
      }
    }
  }
  setnilvalue(val);
}

void twp_lua_setrotable (lua_State *L, const char *name, const luaR_table *t) {
  lua_pushrotable(L, t);
  lua_setfield(L, LUA_GLOBALSINDEX, name);
}

static twp_lua_work_fn work_hook = NULL;
static unsigned int work_count = 0;

/* Every 256 steps of library work count as one report. */
void twp_lua_cwork (lua_State *L) {
  /* The count advances even with no hook set. Its wrap to 0 keeps the spacing, because 256 divides
     the unsigned range. */
  if ((++work_count & 0xFFu) == 0 && work_hook != NULL)
    work_hook(L);
}

void twp_lua_set_work_hook (twp_lua_work_fn fn) {
  work_hook = fn;
}
