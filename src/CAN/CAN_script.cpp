#include "CAN_script.h"

#include <string.h>

#include "CAN.h"
#include "lua_api.h"

namespace {

constexpr lua_Integer kDefaultCanTimeoutMs = 100;

// A timeout argument in milliseconds; negative counts as 0.
unsigned int timeoutArg(lua_State *L, int index, lua_Integer fallback) {
    const lua_Integer ms = lua_gettop(L) >= index ? lua_tointeger(L, index) : fallback;
    return ms > 0 ? (unsigned int)ms : 0u;
}

}  // namespace

int Lua_InitCAN(lua_State *L) {
    if (lua_gettop(L) < 2) {
        return 0;
    }
    lua_pushinteger(L, CAN_init_port((uint8_t)lua_tointeger(L, 1), (uint32_t)lua_tointeger(L, 2)));
    return 1;
}

int Lua_SendCANMessage(lua_State *L) {
    if (lua_gettop(L) < 4) {
        return 0;
    }
    CAN_msg msg;
    memset(&msg, 0, sizeof(msg));
    msg.addressValue = (uint32_t)lua_tointeger(L, 2);
    msg.isExtendedAddress = (int)lua_tointeger(L, 3);
    // A table of more than 8 elements sends nothing.
    const size_t size = lua_objlen(L, 4);
    if (!lua_istable(L, 4) || size > sizeof(msg.data)) {
        lua_pushinteger(L, 0);
        return 1;
    }
    for (size_t i = 1; i <= size; i++) {
        lua_pushinteger(L, (lua_Integer)i);
        lua_gettable(L, 4);
        msg.data[i - 1] = (uint8_t)lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    msg.dataLength = (uint8_t)size;
    const unsigned int timeout = timeoutArg(L, 5, kDefaultCanTimeoutMs);
    lua_pushinteger(L, CAN_tx_msg((uint8_t)lua_tointeger(L, 1), &msg, timeout));
    return 1;
}

int Lua_ReceiveCANMessage(lua_State *L) {
    if (lua_gettop(L) < 1) {
        lua_pushnumber(L, -1.0f);
        return 1;
    }
    CAN_msg msg;
    memset(&msg, 0, sizeof(msg));
    const unsigned int timeout = timeoutArg(L, 2, kDefaultCanTimeoutMs);
    if (CAN_rx_msg((uint8_t)lua_tointeger(L, 1), &msg, timeout) != 1) {
        return 0;
    }
    lua_pushinteger(L, (lua_Integer)msg.addressValue);
    lua_pushinteger(L, msg.isExtendedAddress ? 1 : 0);
    const int length = msg.dataLength <= sizeof(msg.data) ? msg.dataLength : (int)sizeof(msg.data);
    lua_createtable(L, length, 0);
    for (int i = 0; i < length; i++) {
        lua_pushinteger(L, msg.data[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 3;
}

int Lua_SetCANFilter(lua_State *L) {
    if (lua_gettop(L) < 5) {
        return 0;
    }
    lua_pushinteger(L, CAN_set_filter((uint8_t)lua_tointeger(L, 1), (uint8_t)lua_tointeger(L, 2),
                                      (uint8_t)lua_tointeger(L, 3), (uint32_t)lua_tointeger(L, 4),
                                      (uint32_t)lua_tointeger(L, 5)));
    return 1;
}
