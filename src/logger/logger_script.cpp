/*
 * Lets scripts read the tick count, control logging and reach the working configuration, each
 * function returning the number of values it pushed. Starting and stopping only leave a request
 * for the logger task's next tick, so Lua_IsLogging may still give the old state right after.
 */
#include "logger_script.h"

#include "configStore.h"
#include "kernel.h"
#include "loggerConfig.h"
#include "loggerTaskEx.h"
#include "lua_api.h"

int Lua_GetTickCount(lua_State *L) {
    lua_pushnumber(L, (lua_Number)xTaskGetTickCount());
    return 1;
}

int Lua_GetTicksPerSecond(lua_State *L) {
    lua_pushnumber(L, (lua_Number)configTICK_RATE_HZ);
    return 1;
}

int Lua_StartLogging(lua_State *L) {
    (void)L;
    startLogging();
    return 0;
}

int Lua_StopLogging(lua_State *L) {
    (void)L;
    stopLogging();
    return 0;
}

int Lua_IsLogging(lua_State *L) {
    lua_pushinteger(L, logging_is_active() ? 1 : 0);
    return 1;
}

int Lua_FlashLoggerConfig(lua_State *L) {
    lua_pushinteger(L, flashLoggerConfig());
    return 1;
}

int Lua_SetBackgroundStreaming(lua_State *L) {
    if (lua_gettop(L) >= 1) {
        // Only the number 1 switches it on: 2 gives 0, and so does the Lua value true, which
        // converts to 0.
        getWorkingLoggerConfig()->ConnectivityConfigs.telemetryConfig.backgroundStreaming =
            lua_tointeger(L, 1) == 1 ? 1 : 0;
    }
    return 0;
}

int Lua_GetBackgroundStreaming(lua_State *L) {
    lua_pushinteger(
        L, getWorkingLoggerConfig()->ConnectivityConfigs.telemetryConfig.backgroundStreaming);
    return 1;
}
