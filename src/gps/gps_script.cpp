#include "gps_script.h"

#include "dateTime.h"
#include "gps.h"
#include "lua_api.h"

int Lua_GetGPSSatellites(lua_State *L) {
    lua_pushnumber(L, (lua_Number)GPS_getSatellitesUsedForPosition());
    return 1;
}

int Lua_GetGPSPosition(lua_State *L) {
    lua_pushnumber(L, GPS_getLatitude());
    lua_pushnumber(L, GPS_getLongitude());
    return 2;
}

int Lua_GetGPSSpeed(lua_State *L) {
    lua_pushnumber(L, getGPSSpeed());
    return 1;
}

int Lua_GetGPSQuality(lua_State *L) {
    lua_pushnumber(L, (lua_Number)GPS_getQuality());
    return 1;
}

int Lua_GetGpsSecondsSinceFirstFix(lua_State *L) {
    lua_pushnumber(L, tinyMillisToSeconds(getMillisSinceFirstFix()));
    return 1;
}
