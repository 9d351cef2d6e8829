/*
** Read-only tables: lookup by name in the tables' constant arrays.
*/
#include <string.h>

#define LUA_CORE
#include "lua.h"
#include "lrotable.h"
#include "lobject.h"
#include "lstate.h"
#include "ldebug.h"
#include "lstring.h"

/* Answers field reads and traversal of constant tables by scanning rows up to a NULL name, and
   passes work and memory queries to hooks. Reads and traversal both take functions before numbers,
   so a position from field_index is one field_at can go on from. The hooks and the step count are
   static, shared by all Lua states. */
static int same_name (const char *name, const TValue *key) {
  size_t len = tsvalue(key)->len;
  /* Comparing lengths first keeps memcmp inside the name and rejects a key with an embedded zero
     byte. */
  return strlen(name) == len && memcmp(name, svalue(key), len) == 0;
}

void luaR_get (const void *t, const TValue *key, TValue *val) {
  const luaR_table *rt = (const luaR_table *)t;
  if (ttisstring(key)) {
    const luaL_Reg *f;
    const luaR_number *n;
    for (f = rt->funcs; f != NULL && f->name != NULL; f++) {
      if (same_name(f->name, key)) {
        setfvalue(val, f->func);
        return;
      }
    }
    for (n = rt->numbers; n != NULL && n->name != NULL; n++) {
      if (same_name(n->name, key)) {
        setnvalue(val, n->value);
        return;
      }
    }
  }
  /* A key that is not a string ends here too, as does an unknown name. */
  setnilvalue(val);
}

void twp_lua_setrotable (lua_State *L, const char *name, const luaR_table *t) {
  lua_pushrotable(L, t);
  lua_setfield(L, LUA_GLOBALSINDEX, name);
}

/* The i-th field of `rt` (functions first, then numbers) into key and value;
** 0 past the last. */
static int field_at (const luaR_table *rt, int i, TValue *key, lua_State *L) {
  const luaL_Reg *f;
  const luaR_number *n;
  for (f = rt->funcs; f != NULL && f->name != NULL; f++, i--) {
    if (i == 0) {
      setsvalue(L, key, luaS_new(L, f->name));
      setfvalue(key + 1, f->func);
      return 1;
    }
  }
  for (n = rt->numbers; n != NULL && n->name != NULL; n++, i--) {
    /* i goes on counting down from the functions: with two of them, i = 3 arrives here as 1, the
       second number. */
    if (i == 0) {
      setsvalue(L, key, luaS_new(L, n->name));
      setnvalue(key + 1, n->value);
      return 1;
    }
  }
  return 0;
}

/* The position of field `key` in the order of field_at, or -1. */
static int field_index (const luaR_table *rt, const TValue *key) {
  const luaL_Reg *f;
  const luaR_number *n;
  int i = 0;
  if (!ttisstring(key)) return -1;
  for (f = rt->funcs; f != NULL && f->name != NULL; f++, i++)
    if (same_name(f->name, key)) return i;
  for (n = rt->numbers; n != NULL && n->name != NULL; n++, i++)
    if (same_name(n->name, key)) return i;
  return -1;
}

/* The previous key is searched for again on each call, so a name must occur once across both
   arrays: a repeat would resolve to its first position and the traversal would go round. */
int luaR_next (lua_State *L, const void *t, TValue *key) {
  const luaR_table *rt = (const luaR_table *)t;
  int i = 0;
  if (!ttisnil(key)) {
    i = field_index(rt, key);
    if (i < 0)
      luaG_runerror(L, "invalid key to " LUA_QL("next"));
    i++;
  }
  return field_at(rt, i, key, L);
}


static twp_lua_work_fn work_hook = NULL;
static unsigned int work_steps = 0;

/* Every 256 steps of library work make one report to the hook. */
static void add_work (lua_State *L, unsigned int steps, int may_raise) {
  unsigned int reports;
  work_steps += steps;
  if (work_steps < 256u) return;
  reports = work_steps >> 8;
  /* The remainder is stored before the hook runs, so an error raised there leaves the count right:
     600 steps give 2 reports and keep 88. */
  work_steps &= 0xFFu;
  if (work_hook != NULL)
    work_hook(L, reports, may_raise);
}

void twp_lua_cwork (lua_State *L, unsigned int steps) {
  add_work(L, steps, 1);
}

/* Zero or negative work still counts as one step; 80 units make 11. */
void twp_lua_gcwork (lua_State *L, long work) {
  /* the collector's units are about bytes visited: eight make a step */
  add_work(L, 1u + (unsigned int)(work > 0 ? work / 8 : 0), 0);
}

void twp_lua_set_work_hook (twp_lua_work_fn fn) {
  work_hook = fn;
}

static twp_lua_memory_low_fn memory_low_hook = NULL;

int twp_lua_memory_low (lua_State *L) {
  /* Without a hook the answer is 0; a nonzero result becomes 1. */
  return memory_low_hook != NULL && memory_low_hook(L);
}

void twp_lua_set_memory_low_hook (twp_lua_memory_low_fn fn) {
  memory_low_hook = fn;
}
