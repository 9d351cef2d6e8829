#include "printk_script.h"

#include "printk.h"

int Lua_SetLogLevel(lua_State *L) {
    if (lua_gettop(L) >= 1) {
        const lua_Integer level = lua_tointeger(L, 1);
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
