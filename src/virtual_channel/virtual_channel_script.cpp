/*
 * Carries script calls to the virtual channel table. One function builds a channel configuration
 * from positional arguments, with defaults for those left out, and returns the identifier; the
 * other takes that identifier to store a value.
 */
#include "virtual_channel_script.h"

#include <string.h>

#include "lua_api.h"
#include "sampleRate.h"
#include "virtual_channel.h"

namespace {

constexpr int kDefaultChannelPrecision = 2;

constexpr int kDefaultChannelMin = 0;

constexpr int kDefaultChannelMax = 1000;

// Copies the text form of argument `index` into `dest` (`size` bytes, always
// terminated); a value without one gives the empty text.
void copyTextArg(lua_State *L, int index, char *dest, size_t size) {
    const char *text = lua_tostring(L, index);
    dest[0] = '\0';
    if (text != NULL) {
        strncpy(dest, text, size - 1);
        // strncpy adds no terminator when the text has size - 1 characters or more.
        dest[size - 1] = '\0';
    }
}

}  // namespace

int Lua_AddVirtualChannel(lua_State *L) {
    const int args = lua_gettop(L);
    // Without label and rate nothing is created, and the script gets no result rather than -1.
    if (args < 2) {
        return 0;
    }
    ChannelConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    copyTextArg(L, 1, cfg.label, sizeof(cfg.label));
    cfg.sampleRate = (uint16_t)encodeSampleRate((uint16_t)lua_tointeger(L, 2));
    cfg.precision = (uint8_t)(args >= 3 ? lua_tointeger(L, 3) : kDefaultChannelPrecision);
    cfg.min = (float)(args >= 4 ? lua_tointeger(L, 4) : kDefaultChannelMin);
    cfg.max = (float)(args >= 5 ? lua_tointeger(L, 5) : kDefaultChannelMax);
    if (args >= 6) {
        copyTextArg(L, 6, cfg.units, sizeof(cfg.units));
    }
    lua_pushinteger(L, create_virtual_channel(cfg));
    return 1;
}

int Lua_SetVirtualChannelValue(lua_State *L) {
    if (lua_gettop(L) >= 2) {
        // Signed, so the -1 of a failed creation is dropped before the cast to size_t.
        const lua_Integer id = lua_tointeger(L, 1);
        if (id >= 0) {
            set_virtual_channel_value((size_t)id, lua_tonumber(L, 2));
        }
    }
    return 0;
}
