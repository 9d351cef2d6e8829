/*
** What the interpreter would take from a host's C library, the unit's way:
** the standard streams become the runtime's output, files are refused, an
** error outside any protected call stops through the runtime instead of
** exiting, and math.random has its own generator.
*/
#include <stddef.h>
#include <stdint.h>

#include "lauxlib.h"
#include "lua.h"
#include "lrotable.h"

static twp_lua_output_fn output_hook = NULL;
static twp_lua_stop_fn stop_hook = NULL;

void twp_lua_set_output (twp_lua_output_fn fn) {
  output_hook = fn;
}

void twp_lua_output (const char *text) {
  if (output_hook != NULL && text != NULL)
    output_hook(text);
}

void twp_lua_set_stop (twp_lua_stop_fn fn) {
  stop_hook = fn;
}

void twp_lua_unprotected_error (lua_State *L) {
  const char *message = lua_isstring(L, -1) ? lua_tostring(L, -1) : NULL;
  twp_lua_output("lua: error outside a protected call: ");
  twp_lua_output(message != NULL ? message : "(no message)");
  twp_lua_output("\r\n");
  if (stop_hook != NULL)
    stop_hook();
  for (;;) {
  }
}

int twp_lua_nofile (lua_State *L, const char *filename) {
  lua_pushfstring(L, "cannot open %s: scripts cannot read files on this unit",
                  filename != NULL ? filename : "stdin");
  return LUA_ERRFILE;
}

/* The additive generator: r[i] = r[i-3] + r[i-31] over 31 words, each output
** the new word without its lowest bit. */
#define RAND_WORDS 31
#define RAND_SEPARATION 3

static int32_t rand_state[RAND_WORDS];
static uint8_t rand_front, rand_rear;
static uint8_t rand_seeded;

static int32_t rand_step (void) {
  uint32_t value = (uint32_t)rand_state[rand_front] + (uint32_t)rand_state[rand_rear];
  rand_state[rand_front] = (int32_t)value;
  rand_front = (uint8_t)(rand_front + 1 == RAND_WORDS ? 0 : rand_front + 1);
  rand_rear = (uint8_t)(rand_rear + 1 == RAND_WORDS ? 0 : rand_rear + 1);
  return (int32_t)(value >> 1);
}

void twp_lua_srand (unsigned int seed) {
  int32_t word;
  int i;
  if (seed == 0)
    seed = 1;
  word = (int32_t)seed;
  rand_state[0] = word;
  for (i = 1; i < RAND_WORDS; i++) {
    /* 16807 * word mod (2^31 - 1), without overflow */
    int64_t hi = word / 127773;
    int64_t lo = word % 127773;
    word = (int32_t)(16807 * lo - 2836 * hi);
    if (word < 0)
      word += 2147483647;
    rand_state[i] = word;
  }
  rand_front = RAND_SEPARATION;
  rand_rear = 0;
  rand_seeded = 1;
  for (i = 0; i < 10 * RAND_WORDS; i++)
    (void)rand_step();
}

int twp_lua_rand (void) {
  if (!rand_seeded)
    twp_lua_srand(1);
  return (int)rand_step();
}
