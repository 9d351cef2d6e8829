/*
 * Switches a status LED from a script: non-zero is on, zero is off, and fewer than two arguments
 * do nothing.
 */
#include "LED_script.h"

#include "LED.h"
#include "lua_api.h"

int Lua_SetLED(lua_State *L) {
    if (lua_gettop(L) >= 2) {
        const int led = (int)lua_tointeger(L, 1);
        if (lua_tointeger(L, 2) != 0) {
            LED_enable(led);
        } else {
            LED_disable(led);
        }
    }
    return 0;
}
