// The script interpreter: one onTick call of the default script, interpreter
// instructions per host second under the runtime's count hook, and the heap an
// interpreter with the unit's libraries and bindings uses after the default
// script has run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "luaBindings.h"
#include "luaScript.h"
#include "luaTask.h"
#include "lua_api.h"

namespace {

void *hostAlloc(void *, void *ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

// The hook as the runtime installs it: every LUA_HOOK_INSTRUCTIONS
// instructions, time charged at the kernel's preemption point (the kernel is
// not running here, so the point returns at once).
void countHook(lua_State *, lua_Debug *) {
    vTaskPreemptionPoint(LUA_HOOK_INSTRUCTIONS * LUA_INSTRUCTION_NANOSECONDS / 1000u);
}

lua_State *unitInterpreter(const char *script) {
    lua_State *L = lua_newstate(hostAlloc, nullptr);
    lua_cpcall(L, openLibraries, nullptr);
    lua_sethook(L, countHook, LUA_MASKCOUNT, LUA_HOOK_INSTRUCTIONS);
    luaL_loadbuffer(L, script, strlen(script), "startup");
    lua_pcall(L, 0, 0, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return L;
}

int callOnTick(lua_State *L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "onTick");
    lua_call(L, 0, 0);
    return 0;
}

void BM_OnTickDefaultScript(benchmark::State &state) {
    lua_State *L = unitInterpreter(DEFAULT_SCRIPT);
    for (auto _ : state) {
        lua_cpcall(L, callOnTick, nullptr);
    }
    lua_close(L);
}
BENCHMARK(BM_OnTickDefaultScript);

// A loop of 4 instructions a round (FORLOOP, GETGLOBAL, ADD, SETGLOBAL).
void BM_InstructionsUnderCountHook(benchmark::State &state) {
    lua_State *L = unitInterpreter("function run(n) for i = 1, n do x = x + 1 end end x = 0");
    constexpr int kRounds = 250000;
    for (auto _ : state) {
        lua_getfield(L, LUA_GLOBALSINDEX, "run");
        lua_pushinteger(L, kRounds);
        lua_pcall(L, 1, 0, 0);
    }
    state.counters["instructions/s"] =
        benchmark::Counter(4.0 * kRounds * (double)state.iterations(), benchmark::Counter::kIsRate);
    lua_close(L);
}
BENCHMARK(BM_InstructionsUnderCountHook)->Unit(benchmark::kMillisecond);

void BM_HeapAfterDefaultScript(benchmark::State &state) {
    int bytes = 0;
    for (auto _ : state) {
        lua_State *L = unitInterpreter(DEFAULT_SCRIPT);
        bytes = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
        lua_close(L);
    }
    state.counters["heap_bytes"] = bytes;
}
BENCHMARK(BM_HeapAfterDefaultScript)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
