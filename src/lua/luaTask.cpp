// The script runtime task.
//
// Design
// ------
// One interpreter (g_lua) lives on the kernel heap and is rebuilt on every
// reload. The script task runs the stored script's main chunk once, then calls
// the global onTick every period; the shell runs its interpreter's lines in the
// same interpreter. Every use holds xLuaLock, and every entry into the
// interpreter is a protected call (no panic handler is installed: an error
// outside one would end the program).
//
// The host has no timer interrupt to preempt a busy script, so the interpreter's
// count hook stands in for it: every LUA_HOOK_INSTRUCTIONS instructions it
// charges the time they take on the unit's processor to the running task and
// passes the kernel's preemption point, where ticks, interrupts and every task of
// higher priority run. A script that never stops (while true do end) therefore
// costs the script task its own time only. The libraries' C loops (pattern
// matching, string.rep) report their work the same way. Scripts cannot replace
// the hook: debug.sethook refuses, and coroutines inherit it.
//
// A call that runs on does not hold the interpreter for ever: once it has run
// LUA_RUNAWAY_TICKS, a reload request or the shell waiting for the lock makes the
// hook raise an error ("script interrupted") at every instruction until the call
// ends, so a pcall inside the script cannot swallow it. A line typed at the shell
// ends the same way after LUA_SHELL_LINE_TICKS.
//
// Memory: myAlloc allocates from the kernel heap and fails honestly (the
// interpreter then raises its memory error), but never takes the heap below
// LUA_HEAP_RESERVE free bytes, so a script that allocates without bound cannot
// starve the other tasks. A smaller block (a shrink) never fails: when no new
// block can be had the old, larger one is kept. After a call fails for lack of
// memory a full collection returns what the script no longer reaches. The
// collector starts a new cycle as soon as one ends (LUA_GC_PAUSE): with the
// interpreter's default pause, garbage grows to the size of the live data
// before a cycle begins, and on the target's heap that alone runs a script as
// small as a boost gauge's into the reserve. Once fewer than
// LUA_EMERGENCY_HEADROOM bytes are left above the reserve, memoryLow tells the
// interpreter so and its next collection point runs a full collection (an
// emergency collection; the compiler has such points too, so the garbage of
// the functions it finished goes back while it compiles the rest). myAlloc
// itself never collects: inside an allocation the interpreter may hold
// objects that nothing reaches yet (a string not yet in its table, a compiled
// function not yet in its parent), which a collection would free. A line of
// the shell's interpreter may go down to LUA_SHELL_HEAP_RESERVE, so the shell
// still answers when a script's live data holds everything above the reserve.
//
// Invariants
// ----------
//   - g_lua is read and replaced only under xLuaLock.
//   - g_call describes the protected call running in the interpreter, if any;
//     it is set and cleared under the lock.
//   - The count hook is installed on g_lua from its creation on.
#include "luaTask.h"

#include <string.h>

#include "LED.h"
#include "cpu.h"
#include "kernel.h"
#include "luaBindings.h"
#include "luaScript.h"
#include "modp_numtoa.h"
#include "printk.h"
#include "tracks.h"
#include "watchdog.h"

namespace {

enum CallKind {
    CALL_NONE,
    CALL_SCRIPT_TASK,  // the main chunk or onTick, on the script task
    CALL_SHELL,        // a line of the shell's interpreter
};

struct RunningCall {
    CallKind kind;
    portTickType start;
    uint32_t reloadRequests;   // the count of reload requests when it began
    const char *interrupting;  // why the hook raises errors; NULL while it runs on
};

lua_State *g_lua = NULL;
xSemaphoreHandle xLuaLock = NULL;
volatile portTickType onTickSleepInterval = (1000 / LUA_DEFAULT_TICK_FREQ) / portTICK_RATE_MS;
// Tasks other than the script task waiting for the lock (the shell).
volatile int g_shellWaiters = 0;
RunningCall g_call = {CALL_NONE, 0, 0, NULL};
// The last script-task call was interrupted by a reload request.
int g_interruptedByReload = 0;
// Requests of the interpreter that myAlloc could not meet, since start-up;
// of them, those the kernel heap itself could not meet (no block large enough
// although the free bytes were above the reserve).
uint32_t g_refusedAllocations = 0;
uint32_t g_failedHeapRequests = 0;

const char *interruptReason(void) {
    if (g_call.interrupting != NULL || g_call.kind == CALL_NONE) {
        return g_call.interrupting;
    }
    const portTickType ran = xTaskGetTickCount() - g_call.start;
    if (g_call.kind == CALL_SHELL) {
        return ran >= LUA_SHELL_LINE_TICKS ? "the line ran too long" : NULL;
    }
    if (ran < LUA_RUNAWAY_TICKS) {
        return NULL;
    }
    if (getReloadRequestCount() != g_call.reloadRequests) {
        g_interruptedByReload = 1;
        return "a reload was requested";
    }
    if (g_shellWaiters > 0) {
        return "the shell is waiting for the interpreter";
    }
    return NULL;
}

void countHook(lua_State *L, lua_Debug *ar);

void chargeAndCheck(lua_State *L, uint32_t microseconds) {
    vTaskPreemptionPoint(microseconds);
    const char *reason = interruptReason();
    if (reason != NULL) {
        g_call.interrupting = reason;
        // Every further instruction raises the error again.
        lua_sethook(L, countHook, LUA_MASKCOUNT, 1);
        luaL_error(L, "script interrupted: %s", reason);
    }
}

void countHook(lua_State *L, lua_Debug *ar) {
    (void)ar;
    chargeAndCheck(L, LUA_HOOK_INSTRUCTIONS * LUA_INSTRUCTION_NANOSECONDS / 1000u);
}

// The interpreter's own output (an error outside any protected call) goes to
// the log; after such an error the interpreter cannot go on and the unit resets.
void interpreterOutput(const char *text) {
    printk(ERR, text);
}

void interpreterStop(void) {
    cpu_reset(0);
}

// Work of the interpreter's C loops; the collector's (mayRaise 0) is charged
// and passes the preemption point, but is never interrupted.
void libraryWork(lua_State *L, unsigned int reports, int mayRaise) {
    const uint32_t microseconds = reports * LUA_LIBRARY_WORK_MICROSECONDS;
    if (mayRaise) {
        chargeAndCheck(L, microseconds);
    } else {
        vTaskPreemptionPoint(microseconds);
    }
}

// The interpreter's memory runs short: its collection points then collect.
int memoryLow(lua_State *L) {
    (void)L;
    return xPortGetFreeHeapSize() < LUA_HEAP_RESERVE + LUA_EMERGENCY_HEADROOM;
}

void installHook(lua_State *L) {
    lua_sethook(L, countHook, LUA_MASKCOUNT, LUA_HOOK_INSTRUCTIONS);
}

void beginCall(CallKind kind) {
    g_call.kind = kind;
    g_call.start = xTaskGetTickCount();
    g_call.reloadRequests = getReloadRequestCount();
    g_call.interrupting = NULL;
}

// Ends the call that returned `status`; after a memory error, collects what the
// script no longer reaches.
void endCall(lua_State *L, int status) {
    g_call.kind = CALL_NONE;
    g_call.interrupting = NULL;
    installHook(L);
    if (status == LUA_ERRMEM) {
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
}

// The message of the error on top of the stack, without allocating.
const char *errorText(lua_State *L, char *buffer) {
    if (lua_type(L, -1) == LUA_TSTRING) {
        return lua_tostring(L, -1);
    }
    if (lua_type(L, -1) == LUA_TNUMBER) {
        modp_ftoa((float)lua_tonumber(L, -1), buffer, 3);
        return buffer;
    }
    return "(error object is not a string)";
}

int callOnTick(lua_State *L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "onTick");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return 0;
    }
    lua_call(L, 0, 0);
    return 0;
}

void runOnTick(void) {
    lockLua();
    lua_State *L = g_lua;
    if (L != NULL) {
        beginCall(CALL_SCRIPT_TASK);
        int status = lua_cpcall(L, callOnTick, NULL);
        if (status != 0) {
            lua_pop(L, 1);
        }
        endCall(L, status);
    }
    unlockLua();
}

void lockFromShell(void) {
    g_shellWaiters = g_shellWaiters + 1;
    lockLua();
    g_shellWaiters = g_shellWaiters - 1;
}

// The script store's room hook, for a 10240-byte script image (an upload's
// staging copy, the default image of a factory reset) that does not fit beside
// the running interpreter. First a full collection: a script that stopped the
// collector may hold the heap with garbage, and the script runs on. If the
// image still does not fit (on the target's heap, or live data), the
// interpreter is stopped and its memory freed; the store asks for a reload once
// the image is gone. A call running on is interrupted as for the shell.
int makeRoom(int step, const char *image) {
    lockFromShell();
    lua_State *L = g_lua;
    if (L != NULL && step == SCRIPT_ROOM_COLLECT) {
        lua_gc(L, LUA_GCCOLLECT, 0);
    } else if (L != NULL) {
        lua_close(L);
        g_lua = NULL;
        printk(INFO, "lua: interpreter stopped for ");
        printk(INFO, image);
        printk(INFO, "\r\n");
    }
    unlockLua();
    return L != NULL;
}

int makeRoomForImage(int step) {
    return makeRoom(step, "a script image");
}

// The same for the track database's 6736-byte image (an upload's copy, the
// default or repaired database), which must also leave the reserve free: taken
// beside a running interpreter below it, it runs the script out of memory.
static_assert(int(TRACKS_ROOM_COLLECT) == int(SCRIPT_ROOM_COLLECT) &&
              int(TRACKS_ROOM_STOP) == int(SCRIPT_ROOM_STOP));
static_assert(TRACKS_IMAGE_HEAP_FLOOR >= LUA_HEAP_RESERVE);
int makeRoomForTracks(int step) {
    return makeRoom(step, "a track database image");
}

void reloadAfterTracks(void) {
    setShouldReloadScript(1);
}

}  // namespace

int openLibraries(lua_State *L) {
    twp_luaopen_base(L);
    twp_luaopen_table(L);
    twp_luaopen_string(L);
    twp_luaopen_math(L);
    luaopen_unit_os(L);
    twp_luaopen_debug(L);
    registerBaseLuaFunctions(L);
    registerLuaLoggerBindings(L);
    return 0;
}

void *myAlloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    (void)ud;
    if (nsize == 0) {
        vPortFree(ptr);
        return NULL;
    }
    if (ptr != NULL && nsize == osize) {
        return ptr;
    }
    const bool shrink = ptr != NULL && nsize < osize;
    const size_t reserve = g_call.kind == CALL_SHELL ? LUA_SHELL_HEAP_RESERVE : LUA_HEAP_RESERVE;
    if (!shrink && xPortGetFreeHeapSize() < nsize + reserve) {
        g_refusedAllocations++;
        return NULL;
    }
    void *block = pvPortMalloc(nsize);
    if (block == NULL) {
        g_refusedAllocations += !shrink;
        g_failedHeapRequests++;
        return shrink ? ptr : NULL;
    }
    if (ptr != NULL) {
        memcpy(block, ptr, osize < nsize ? osize : nsize);
        vPortFree(ptr);
    }
    return block;
}

uint32_t lua_refused_allocations(void) {
    return g_refusedAllocations;
}

uint32_t lua_failed_heap_requests(void) {
    return g_failedHeapRequests;
}

void lockLua(void) {
    xQueueReceive(xLuaLock, NULL, portMAX_DELAY);
}

void unlockLua(void) {
    xQueueSend(xLuaLock, NULL, 0);
}

void set_ontick_freq(size_t freq) {
    if (freq >= 1 && freq <= LUA_MAX_TICK_FREQ) {
        onTickSleepInterval = (portTickType)((1000 / freq) / portTICK_RATE_MS);
    }
}

size_t get_ontick_freq(void) {
    return 1000 / (onTickSleepInterval * portTICK_RATE_MS);
}

void initLuaState(void) {
    lockLua();
    if (g_lua != NULL) {
        lua_close(g_lua);
        g_lua = NULL;
    }
    twp_lua_set_work_hook(libraryWork);
    twp_lua_set_output(interpreterOutput);
    twp_lua_set_stop(interpreterStop);
    twp_lua_set_memory_low_hook(memoryLow);
    lua_State *L = lua_newstate(myAlloc, NULL);
    if (L == NULL) {
        printk(ERR, "lua: not enough memory for the interpreter\r\n");
    } else if (lua_cpcall(L, openLibraries, NULL) != 0) {
        printk(ERR, "lua: not enough memory for the libraries\r\n");
        lua_close(L);
        L = NULL;
    } else {
        installHook(L);
        lua_gc(L, LUA_GCSETPAUSE, LUA_GC_PAUSE);
    }
    g_lua = L;
    unlockLua();
}

void doScript(void) {
    lockLua();
    lua_State *L = g_lua;
    g_interruptedByReload = 0;
    if (L != NULL) {
        const char *script = getScript();
        const size_t len = strlen(script);
        printk(INFO, "running lua script len(");
        printk_int(INFO, (int)len);
        printk(INFO, ")...");
        lua_gc(L, LUA_GCCOLLECT, 0);
        beginCall(CALL_SCRIPT_TASK);
        int status = luaL_loadbuffer(L, script, len, "startup");
        if (status == 0) {
            status = lua_pcall(L, 0, LUA_MULTRET, 0);
        }
        if (status != 0) {
            char number[24];
            printk(ERR, "lua: startup script error: (");
            printk(ERR, errorText(L, number));
            printk(ERR, ")\r\n");
            lua_pop(L, 1);
        }
        endCall(L, status);
        printk(INFO, "done\r\n");
        lua_gc(L, LUA_GCCOLLECT, 0);
        printk(INFO, "lua: memory usage: ");
        printk_int(INFO, lua_gc(L, LUA_GCCOUNT, 0));
        printk(INFO, "Kb\r\n");
    }
    unlockLua();
}

void luaTask(void *params) {
    (void)params;
    initLuaState();
    if (watchdog_is_watchdog_reset()) {
        printk(ERR, "lua: Crash detected- bypassing Lua script for recovery mode\r\n");
        LED_enable(3);
    } else {
        doScript();
    }
    for (;;) {
        portTickType cycleStart = xTaskGetTickCount();
        if (getShouldReloadScript()) {
            initLuaState();
            doScript();
            // A request that had to interrupt the chunk still running is kept,
            // so the script it asked for is loaded; others made meanwhile are
            // dropped.
            if (!g_interruptedByReload) {
                setShouldReloadScript(0);
            }
        }
        runOnTick();
        vTaskDelayUntil(&cycleStart, onTickSleepInterval);
    }
}

void startLuaTask(int priority) {
    g_lua = NULL;
    setShouldReloadScript(0);
    set_ontick_freq(LUA_DEFAULT_TICK_FREQ);
    xLuaLock = xQueueCreate(1, 0);
    unlockLua();
    setScriptImageRoomHook(makeRoomForImage);
    setTracksImageRoomHooks(makeRoomForTracks, reloadAfterTracks);
    xTaskCreate(luaTask, "luaTask", LUA_STACK_SIZE, NULL, (portUBASE_TYPE)priority, NULL);
}

int lua_run_shell_line(const char *line, char *error, size_t errorSize) {
    int ok = 1;
    lockFromShell();
    lua_State *L = g_lua;
    if (L == NULL) {
        strncpy(error, "no interpreter", errorSize - 1);
        error[errorSize - 1] = '\0';
        unlockLua();
        return 0;
    }
    const int top = lua_gettop(L);
    lua_gc(L, LUA_GCCOLLECT, 0);
    beginCall(CALL_SHELL);
    int status = luaL_loadbuffer(L, line, strlen(line), "");
    if (status == 0) {
        status = lua_pcall(L, 0, 0, 0);
    }
    if (status != 0) {
        char number[24];
        strncpy(error, errorText(L, number), errorSize - 1);
        error[errorSize - 1] = '\0';
        ok = 0;
    }
    endCall(L, status);
    lua_settop(L, top);
    unlockLua();
    return ok;
}

int lua_get_stats(int *top, int *kilobytes) {
    lockFromShell();
    lua_State *L = g_lua;
    if (L != NULL) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        *top = lua_gettop(L);
        *kilobytes = lua_gc(L, LUA_GCCOUNT, 0);
    }
    unlockLua();
    return L != NULL;
}
