/*
 * Lets a script ask for one PID and wait for its converted value.
 */
#include "OBD2_script.h"

#include "lua_api.h"
#include "OBD2.h"

namespace {

// Bounds the sending only; the reply has its own wait in OBD2_request_PID.
constexpr size_t kObd2SendTimeoutMs = 100;

}  // namespace

int Lua_ReadOBD2(lua_State *L) {
    if (lua_gettop(L) < 1) {
        return 0;
    }
    int value = 0;
    if (!OBD2_request_PID((uint8_t)lua_tointeger(L, 1), &value, kObd2SendTimeoutMs)) {
        // Nothing is pushed on failure, so the script can tell it from a reading of 0.
        return 0;
    }
    lua_pushnumber(L, (lua_Number)value);
    return 1;
}
