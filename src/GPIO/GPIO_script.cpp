/*
 * Gives scripts the ports and the button; missing arguments read as 0 or change nothing.
 */
#include "GPIO_script.h"

#include "GPIO.h"
#include "lua_api.h"

int Lua_GetGPIO(lua_State *L) {
    int state = 0;
    if (lua_gettop(L) >= 1) {
        state = GPIO_get((int)lua_tointeger(L, 1));
    }
    lua_pushinteger(L, state);
    return 1;
}

int Lua_SetGPIO(lua_State *L) {
    if (lua_gettop(L) >= 2) {
        // Only the value 1 drives the port high: 2 drives it low, as 0 does.
        GPIO_set((int)lua_tointeger(L, 1), lua_tointeger(L, 2) == 1 ? 1 : 0);
    }
    return 0;
}

int Lua_GetButton(lua_State *L) {
    // The script sees 0 while the button is pressed and 1 otherwise.
    lua_pushinteger(L, GPIO_is_button_pressed() ? 0 : 1);
    return 1;
}
