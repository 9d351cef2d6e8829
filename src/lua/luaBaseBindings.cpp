// The base group of script functions: tick rate, printing and the log level.
#include "command.h"
#include "kernel.h"
#include "luaBindings.h"
#include "luaTask.h"
#include "printk.h"

namespace {

int Lua_GetStackSize(lua_State *L) {
    lua_pushinteger(L, lua_gettop(L));
    return 1;
}

int Lua_SetTickRate(lua_State *L) {
    if (lua_gettop(L) >= 1) {
        // Passed on as unsigned: a negative rate is a very large one, and ignored.
        set_ontick_freq((unsigned int)lua_tointeger(L, 1));
    }
    return 0;
}

int Lua_GetTickRate(lua_State *L) {
    lua_pushinteger(L, (lua_Integer)get_ontick_freq());
    return 1;
}

// Serves print and println. In interactive mode the text goes straight to the shell's port and the
// level has no effect; otherwise it goes to the log at the given level, or INFO when there is
// none.
int printLog(lua_State *L, int addNewline) {
    const int args = lua_gettop(L);
    if (args < 1) {
        return 0;
    }
    const char *text = lua_tostring(L, 1);
    int level = args >= 2 ? (int)lua_tointeger(L, 2) : INFO;
    // Any level below 0 passes like EMERG, any above TRACE like none.
    if (level < EMERG) {
        level = EMERG;
    } else if (level > TRACE + 1) {
        // For example, 12 becomes 9. set_log_level accepts at most 8, so printk drops the text at
        // any setting.
        level = TRACE + 1;
    }
    if (in_interactive_mode()) {
        cmd_context *context = get_command_context();
        Serial *serial = context != NULL ? context->serial : NULL;
        if (serial == NULL) {
            return 0;
        }
        if (text != NULL) {
            serial->put_s(text);
        }
        if (addNewline) {
            put_crlf(serial);
        }
        return 0;
    }
    if (text != NULL) {
        printk((enum log_level)level, text);
    }
    // This is a second store with its own NUL: println("ab") puts 3 bytes and then 3 more into the
    // ring.
    if (addNewline) {
        printk((enum log_level)level, "\r\n");
    }
    return 0;
}

int Lua_PrintLog(lua_State *L) {
    return printLog(L, 0);
}

int Lua_PrintLogLn(lua_State *L) {
    return printLog(L, 1);
}

int Lua_SetLogLevel(lua_State *L) {
    if (lua_gettop(L) >= 1) {
        const lua_Integer level = lua_tointeger(L, 1);
        // Compared as lua_Integer, before the cast to the enum. A value outside 0..8 leaves the
        // level as it was, and the script gets no error.
        if (level >= EMERG && level <= TRACE) {
            set_log_level((enum log_level)level);
        }
    }
    return 0;
}

int Lua_GetLogLevel(lua_State *L) {
    lua_pushinteger(L, get_log_level());
    return 1;
}

const luaL_Reg kBaseFunctions[] = {
    {"getStackSize", Lua_GetStackSize}, {"setTickRate", Lua_SetTickRate},
    {"getTickRate", Lua_GetTickRate},   {"print", Lua_PrintLog},
    {"println", Lua_PrintLogLn},        {"setLogLevel", Lua_SetLogLevel},
    {"getLogLevel", Lua_GetLogLevel},   {NULL, NULL},
};

}  // namespace

// Each lua_setfield pops the function pushed before it, so the stack is level after every row. A
// name that is already a global is replaced.
void registerLuaFunctions(lua_State *L, const luaL_Reg *functions) {
    for (const luaL_Reg *f = functions; f->name != NULL; f++) {
        lua_pushlightfunction(L, f->func);
        lua_setfield(L, LUA_GLOBALSINDEX, f->name);
    }
}

void registerBaseLuaFunctions(lua_State *L) {
    registerLuaFunctions(L, kBaseFunctions);
}
