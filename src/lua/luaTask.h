// The script runtime: the task that owns the interpreter, runs the stored script
// once and then calls its onTick at the rate the script chooses, rebuilds the
// interpreter on a reload, and the lock the shell's interpreter shares with it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lua_api.h"

#define LUA_STACK_SIZE 1000
#define LUA_DEFAULT_TICK_FREQ 1
#define LUA_MAX_TICK_FREQ 30

// Instructions between two runs of the count hook, and the processor time one
// instruction takes on the unit (about 72 cycles of the 48 MHz processor).
#define LUA_HOOK_INSTRUCTIONS 1000u
#define LUA_INSTRUCTION_NANOSECONDS 1500u
// Library work reported by the interpreter's C loops: 256 steps cost this much.
#define LUA_LIBRARY_WORK_MICROSECONDS 128u

// The interpreter never takes the last bytes of the heap: the other tasks keep
// this much for their own blocks (a script upload's staging copy among them).
#define LUA_HEAP_RESERVE 4096u
// A line typed at the shell's interpreter may take half of it: the shell is how
// an operator looks at and mends a script whose live data fills the rest.
#define LUA_SHELL_HEAP_RESERVE (LUA_HEAP_RESERVE / 2)
// Below this many bytes above the reserve the interpreter's memory runs short:
// its next collection point runs a full collection (an emergency collection)
// instead of letting garbage take the last bytes.
#define LUA_EMERGENCY_HEADROOM 2048u
// The collector's pause in percent of the live data: 100 begins a new cycle as
// soon as the last one ends, so garbage stays a fraction of the live data.
#define LUA_GC_PAUSE 100

// A script call that has run this long is interrupted when a reload is asked
// for or the shell waits for the interpreter (onTick and the stored script's
// main chunk); a line typed at the shell's interpreter is interrupted after
// the longer time.
#define LUA_RUNAWAY_TICKS 200u
#define LUA_SHELL_LINE_TICKS 2000u

void startLuaTask(int priority);
void luaTask(void *params);
void initLuaState(void);
void doScript(void);

// Opens the unit's libraries and bindings in a fresh interpreter (run under
// lua_cpcall, as a new state's set-up is).
int openLibraries(lua_State *L);
void lockLua(void);
void unlockLua(void);

void set_ontick_freq(size_t freq);
size_t get_ontick_freq(void);

// The allocation function of the interpreter, on the kernel heap.
void *myAlloc(void *ud, void *ptr, size_t osize, size_t nsize);
// How many of the interpreter's requests for memory failed since start-up: each
// one raised a memory error ("not enough memory") inside the interpreter.
uint32_t lua_refused_allocations(void);
// Of the interpreter's requests since start-up, those the kernel heap failed
// (each counted in the heap's failed requests too); the interpreter raised its
// memory error, or kept the larger block of a shrink.
uint32_t lua_failed_heap_requests(void);

// Runs one line of the shell's interpreter: compiled as a chunk named with the
// empty text, called without results in protected mode under the lock. On
// failure the message is written into `error` (cut to its size) and 0 returned.
int lua_run_shell_line(const char *line, char *error, size_t errorSize);

// Statistics for the shell under the lock, after a full collection: the
// interpreter's stack top and memory in use in kilobytes; 0 without one.
int lua_get_stats(int *top, int *kilobytes);
