// The base group of script functions: the stack size, the tick rate and
// printing, which serve the script runtime itself (printing goes to the shell in
// interactive mode), and the log level, which lives beside the diagnostic log
// (src/printk/printk_script.cpp).
//
// The bindings are not stored in the globals table: the globals' protected
// metatable looks a name the script has not set up in the bindings' constant
// lists, so the some sixty bindings cost no table slot and no interned name on
// the heap (about 3 KB at the target's sizes). A script's own global of the
// same name shadows a binding, as an assignment would replace it.
#include <string.h>

#include "command.h"
#include "kernel.h"
#include "luaBindings.h"
#include "luaTask.h"
#include "printk.h"
#include "printk_script.h"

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

const luaL_Reg kBaseFunctions[] = {
    {"getStackSize", Lua_GetStackSize}, {"setTickRate", Lua_SetTickRate},
    {"getTickRate", Lua_GetTickRate},   {"print", Lua_PrintLog},
    {"println", Lua_PrintLogLn},        {"setLogLevel", Lua_SetLogLevel},
    {"getLogLevel", Lua_GetLogLevel},   {NULL, NULL},
};

}  // namespace

namespace {

// The groups of bindings, searched in registration order.
constexpr int kMaxBindingGroups = 4;
const luaL_Reg *g_bindingGroups[kMaxBindingGroups] = {};

const luaL_Reg *findBinding(const char *name, size_t len) {
    for (const luaL_Reg *group : g_bindingGroups) {
        for (const luaL_Reg *f = group; f != NULL && f->name != NULL; f++) {
            if (f->name[0] == name[0] && strlen(f->name) == len && memcmp(f->name, name, len) == 0) {
                return f;
            }
        }
    }
    return NULL;
}

// The globals' __index: a global the script has not set is looked up among the
// bindings. The value is a light function, so reading one allocates nothing.
int globalsIndex(lua_State *L) {
    const luaL_Reg *f = NULL;
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t len = 0;
        const char *name = lua_tolstring(L, 2, &len);
        f = findBinding(name, len);
    }
    if (f == NULL) {
        lua_pushnil(L);
    } else {
        lua_pushlightfunction(L, f->func);
    }
    return 1;
}

// Gives the globals table its metatable, protected (__metatable) so that a
// script cannot take the bindings away with setmetatable.
void installGlobalsIndex(lua_State *L) {
    if (lua_getmetatable(L, LUA_GLOBALSINDEX)) {
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, 0, 2);
    lua_pushlightfunction(L, globalsIndex);
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, LUA_GLOBALSINDEX);
}

}  // namespace

void registerLuaFunctions(lua_State *L, const luaL_Reg *functions) {
    installGlobalsIndex(L);
    for (const luaL_Reg *&group : g_bindingGroups) {
        if (group == NULL || group == functions) {
            group = functions;
            break;
        }
    }
    // A library function of the same name (print) gives way to the binding.
    for (const luaL_Reg *f = functions; f->name != NULL; f++) {
        lua_pushstring(L, f->name);
        lua_rawget(L, LUA_GLOBALSINDEX);
        const bool shadowed = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (shadowed) {
            lua_pushnil(L);
            lua_setfield(L, LUA_GLOBALSINDEX, f->name);
        }
    }
}

void registerBaseLuaFunctions(lua_State *L) {
    registerLuaFunctions(L, kBaseFunctions);
}
