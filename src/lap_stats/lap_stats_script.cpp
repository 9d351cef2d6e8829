/*
 * Script getters for lap timing: each pushes one value from lap_stats and returns 1, the number of
 * results Lua takes from the stack.
 */
#include "lap_stats_script.h"

#include "dateTime.h"
#include "lap_stats.h"
#include "lua_api.h"

int Lua_GetGPSDistance(lua_State *L) {
    lua_pushnumber(L, getLapDistanceInMiles());
    return 1;
}

int Lua_GetLapCount(lua_State *L) {
    lua_pushinteger(L, getLapCount());
    return 1;
}

int Lua_GetLapTime(lua_State *L) {
    lua_pushnumber(L, tinyMillisToMinutes(getLastLapTime()));
    return 1;
}

int Lua_GetGPSAtStartFinish(lua_State *L) {
    lua_pushinteger(L, getAtStartFinish());
    return 1;
}
