#include "ADC_script.h"

#include "ADC.h"
#include "lua_api.h"

int Lua_GetAnalog(lua_State *L) {
    float value = -1.0f;
    if (lua_gettop(L) >= 1) {
        const lua_Integer channel = lua_tointeger(L, 1);
        if (channel >= 0 && channel < CONFIG_ADC_CHANNELS) {
            value = get_analog_sample((int)channel);
        }
    }
    lua_pushnumber(L, value);
    return 1;
}
