// The logger group of script functions: each takes its arguments from the
// interpreter's stack, calls one operation of the module it names and pushes
// the result. None raises a script error: too few arguments or a channel out of
// range give no result (or the value the row names).
#include <string.h>

#include "ADC.h"
#include "LED.h"
#include "dateTime.h"
#include "gps.h"
#include "kernel.h"
#include "lap_stats.h"
#include "loggerConfig.h"
#include "loggerTaskEx.h"
#include "luaBindings.h"
#include "sampleRate.h"
#include "serial.h"
#include "virtual_channel.h"

namespace {

constexpr int kSerialLineBytes = 200;
constexpr lua_Integer kDefaultSerialTimeoutTicks = 100;
constexpr int kDefaultChannelPrecision = 2;
constexpr int kDefaultChannelMin = 0;
constexpr int kDefaultChannelMax = 1000;

// The line buffer of readSer; used only under the interpreter lock.
char g_tempBuffer[kSerialLineBytes];

Serial *scriptPort(lua_State *L, int index) {
    const lua_Integer port = lua_tointeger(L, index);
    if (port < 0 || port >= SERIAL_COUNT) {
        return NULL;
    }
    return get_serial((serial_id_t)port);
}

// Copies the text form of argument `index` into `dest` (`size` bytes, always
// terminated); a value without one gives the empty text.
void copyTextArg(lua_State *L, int index, char *dest, size_t size) {
    const char *text = lua_tostring(L, index);
    dest[0] = '\0';
    if (text != NULL) {
        strncpy(dest, text, size - 1);
        dest[size - 1] = '\0';
    }
}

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

int Lua_GetGpsSecondsSinceFirstFix(lua_State *L) {
    lua_pushnumber(L, tinyMillisToSeconds(getMillisSinceFirstFix()));
    return 1;
}

int Lua_GetGPSAtStartFinish(lua_State *L) {
    lua_pushinteger(L, getAtStartFinish());
    return 1;
}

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

int Lua_FlashLoggerConfig(lua_State *L) {
    lua_pushinteger(L, flashLoggerConfig());
    return 1;
}

int Lua_SetBackgroundStreaming(lua_State *L) {
    if (lua_gettop(L) >= 1) {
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

int Lua_AddVirtualChannel(lua_State *L) {
    const int args = lua_gettop(L);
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
        const lua_Integer id = lua_tointeger(L, 1);
        if (id >= 0) {
            set_virtual_channel_value((size_t)id, lua_tonumber(L, 2));
        }
    }
    return 0;
}

int Lua_GetPWMClockFrequency(lua_State *L) {
    lua_pushinteger(L, getWorkingLoggerConfig()->PWMClockFrequency);
    return 1;
}

// The logger group in registration order. Rows whose module is not built yet
// are added with it.
const luaL_Reg kLoggerFunctions[] = {
    {"getPwmClockFreq", Lua_GetPWMClockFrequency},
    {"getAnalog", Lua_GetAnalog},
    {"getGpsSats", Lua_GetGPSSatellites},
    {"getGpsPos", Lua_GetGPSPosition},
    {"getGpsSpeed", Lua_GetGPSSpeed},
    {"getGpsQuality", Lua_GetGPSQuality},
    {"getGpsDist", Lua_GetGPSDistance},
    {"getLapCount", Lua_GetLapCount},
    {"getLapTime", Lua_GetLapTime},
    {"getGpsSec", Lua_GetGpsSecondsSinceFirstFix},
    {"getAtStartFinish", Lua_GetGPSAtStartFinish},
    {"getTickCount", Lua_GetTickCount},
    {"getTicksPerSecond", Lua_GetTicksPerSecond},
    {"startLogging", Lua_StartLogging},
    {"stopLogging", Lua_StopLogging},
    {"isLogging", Lua_IsLogging},
    {"setLed", Lua_SetLED},
    {"readSer", Lua_ReadSerialLine},
    {"writeSer", Lua_WriteSerialLine},
    {"flashLoggerCfg", Lua_FlashLoggerConfig},
    {"setBgStream", Lua_SetBackgroundStreaming},
    {"getBgStream", Lua_GetBackgroundStreaming},
    {"addChannel", Lua_AddVirtualChannel},
    {"setChannel", Lua_SetVirtualChannelValue},
    {NULL, NULL},
};

}  // namespace

void registerLuaLoggerBindings(lua_State *L) {
    registerLuaFunctions(L, kLoggerFunctions);
}
