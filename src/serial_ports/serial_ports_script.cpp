#include "serial_ports_script.h"

#include "lua_api.h"
#include "serial.h"
#include "serial_ports.h"

namespace {

constexpr int kSerialLineBytes = 200;

constexpr lua_Integer kDefaultSerialTimeoutTicks = 100;

// The line buffer of readSer; used only under the interpreter lock.
char g_tempBuffer[kSerialLineBytes];

Serial *scriptPort(lua_State *L, int index) {
    const lua_Integer port = lua_tointeger(L, index);
    if (port < 0 || port >= SERIAL_COUNT) {
        return NULL;
    }
    return get_serial((serial_id_t)port);
}

}  // namespace

int Lua_ReadSerialLine(lua_State *L) {
    if (lua_gettop(L) < 1) {
        return 0;
    }
    Serial *serial = scriptPort(L, 1);
    if (serial == NULL) {
        return 0;
    }
    const lua_Integer timeout =
        lua_gettop(L) >= 2 ? lua_tointeger(L, 2) : kDefaultSerialTimeoutTicks;
    const int count =
        serial->get_line_wait(g_tempBuffer, kSerialLineBytes, (size_t)(uint32_t)timeout);
    lua_pushlstring(L, g_tempBuffer, count > 0 ? (size_t)count : 0);
    return 1;
}

int Lua_WriteSerialLine(lua_State *L) {
    if (lua_gettop(L) < 2) {
        return 0;
    }
    Serial *serial = scriptPort(L, 1);
    const char *text = lua_tostring(L, 2);
    if (serial == NULL || text == NULL) {
        return 0;
    }
    serial->put_s(text);
    serial->put_c('\r');
    return 0;
}
