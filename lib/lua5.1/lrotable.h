/*
** Read-only tables held in program memory ("rotable") and native functions
** without upvalues ("lightfunction"): library tables cost no heap, and reading
** one of their fields creates nothing.
*/
#ifndef lrotable_h
#define lrotable_h

#include "lua.h"
#include "lauxlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct luaR_number {
  const char *name;
  lua_Number value;
} luaR_number;

/* Fields are looked up by name: first `funcs`, then `numbers`; either may
** be NULL, and each ends with a row whose name is NULL. */
typedef struct luaR_table {
  const luaL_Reg *funcs;
  const luaR_number *numbers;
} luaR_table;

struct lua_TValue;
/* The value of field `key` of table `t`, nil when it has none. */
void luaR_get (const void *t, const struct lua_TValue *key, struct lua_TValue *val);

/* The libraries as read-only tables, opened in this order by the runtime. The
** base library's functions become light functions in the globals. */
void twp_luaopen_base (lua_State *L);
void twp_luaopen_table (lua_State *L);
void twp_luaopen_string (lua_State *L);
void twp_luaopen_math (lua_State *L);
void twp_luaopen_debug (lua_State *L);

/* Sets global `name` to the read-only table `t`. */
void twp_lua_setrotable (lua_State *L, const char *name, const luaR_table *t);

/* For `next`: replaces `key` (nil for the first) by the following field's
** name and puts its value just above it; 0 when `key` was the last field.
** Raises an error for a key the table does not have. */
int luaR_next (lua_State *L, const void *t, struct lua_TValue *key);

/* The function the interpreter's C loops report their work to: `reports` units
** of 256 steps each. When `may_raise` is 0 the report comes from the collector,
** which must not be interrupted, and the function must not raise an error. */
typedef void (*twp_lua_work_fn)(lua_State *L, unsigned int reports, int may_raise);
void twp_lua_set_work_hook (twp_lua_work_fn fn);

/* What the interpreter would write to a host's standard streams (the base
** library's print, which the runtime's own print replaces, and the report of
** an error raised outside any protected call) goes to the runtime's output;
** with none set it is dropped. */
typedef void (*twp_lua_output_fn)(const char *text);
void twp_lua_set_output (twp_lua_output_fn fn);
void twp_lua_output (const char *text);

/* After an error raised outside any protected call the interpreter cannot go
** on: it calls the runtime's stop, which must not return (without one, or if
** it returns, the interpreter waits for ever). */
typedef void (*twp_lua_stop_fn)(void);
void twp_lua_set_stop (twp_lua_stop_fn fn);

/* Scripts cannot read files: what luaL_loadfile gives here (LUA_ERRFILE and
** the message on the stack). */
int twp_lua_nofile (lua_State *L, const char *filename);

/* math.random's generator, the unit's own: the same sequence from the same
** seed as the host C library's rand and srand (an additive generator of 31
** words, seeded through 16807 * x mod 2^31 - 1; 1 before any seed). */
int twp_lua_rand (void);
void twp_lua_srand (unsigned int seed);

/* The function that tells the interpreter its memory runs short (nonzero);
** without one it never does. */
typedef int (*twp_lua_memory_low_fn)(lua_State *L);
void twp_lua_set_memory_low_hook (twp_lua_memory_low_fn fn);

#ifdef __cplusplus
}
#endif

#endif
