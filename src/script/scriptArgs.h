// Argument helpers of the script functions that modules bring.
#pragma once

#include "lua_api.h"

// Which channel argument 1 names, or -1 when it is outside 0..count-1.
inline int channelArg(lua_State *L, lua_Integer count) {
    const lua_Integer channel = lua_tointeger(L, 1);
    return channel >= 0 && channel < count ? (int)channel : -1;
}
