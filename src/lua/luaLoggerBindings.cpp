// The logger group of script functions: each takes its arguments from the
// interpreter's stack, calls one operation of the module it names and pushes
// the result. None raises a script error: too few arguments or a channel out of
// range give no result (or the value the row names).
#include <string.h>

#include "ADC.h"
#include "CAN.h"
#include "GPIO.h"
#include "LED.h"
#include "OBD2.h"
#include "PWM.h"
#include "configStore.h"
#include "dateTime.h"
#include "gps.h"
#include "imu.h"
#include "kernel.h"
#include "lap_stats.h"
#include "loggerConfig.h"
#include "loggerTaskEx.h"
#include "luaBindings.h"
#include "sampleRate.h"
#include "serial.h"
#include "serial_ports.h"
#include "timer.h"
#include "virtual_channel.h"

namespace {

constexpr int kSerialLineBytes = 200;
constexpr lua_Integer kDefaultSerialTimeoutTicks = 100;
constexpr int kDefaultChannelPrecision = 2;
constexpr int kDefaultChannelMin = 0;
constexpr int kDefaultChannelMax = 1000;
constexpr lua_Integer kDefaultCanTimeoutMs = 100;
constexpr size_t kObd2SendTimeoutMs = 100;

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

// Which channel argument 1 names, or -1 when it is outside 0..count-1.
int channelArg(lua_State *L, lua_Integer count) {
    const lua_Integer channel = lua_tointeger(L, 1);
    return channel >= 0 && channel < count ? (int)channel : -1;
}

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
        GPIO_set((int)lua_tointeger(L, 1), lua_tointeger(L, 2) == 1 ? 1 : 0);
    }
    return 0;
}

int Lua_GetButton(lua_State *L) {
    lua_pushinteger(L, GPIO_is_button_pressed() ? 0 : 1);
    return 1;
}

int Lua_SetPWMDutyCycle(lua_State *L) {
    if (lua_gettop(L) >= 2) {
        const int channel = channelArg(L, CONFIG_PWM_CHANNELS);
        if (channel >= 0) {
            PWM_set_duty_cycle((unsigned int)channel, (uint16_t)lua_tointeger(L, 2));
        }
    }
    return 0;
}

int Lua_SetPWMPeriod(lua_State *L) {
    if (lua_gettop(L) >= 2) {
        const int channel = channelArg(L, CONFIG_PWM_CHANNELS);
        if (channel >= 0) {
            PWM_channel_set_period((unsigned int)channel, (uint16_t)lua_tointeger(L, 2));
        }
    }
    return 0;
}

// 0 to 5 V map to a duty of 0 to 100: volts / 0.05 in double precision from the
// script's float, truncated toward zero (negative gives 0), low 16 bits. The
// float 3.3 is a little below 3.3, so 3.3 V gives 65.
uint16_t dutyForVolts(float volts) {
    const double duty = (double)volts / 0.05;
    if (!(duty > 0.0)) {
        return 0;
    }
    const uint32_t whole = duty >= 4294967296.0 ? UINT32_MAX : (uint32_t)duty;
    return (uint16_t)whole;
}

int Lua_SetAnalogOut(lua_State *L) {
    if (lua_gettop(L) >= 2) {
        const int channel = channelArg(L, CONFIG_PWM_CHANNELS);
        if (channel >= 0 && getPwmConfigChannel(channel) != NULL) {
            PWM_set_duty_cycle((unsigned int)channel, dutyForVolts(lua_tonumber(L, 2)));
        }
    }
    return 0;
}

int Lua_SetPWMClockFrequency(lua_State *L) {
    if (lua_gettop(L) >= 1) {
        const uint16_t frequency = filterPwmClockFrequency((uint16_t)lua_tointeger(L, 1));
        getWorkingLoggerConfig()->PWMClockFrequency = frequency;
        PWM_set_clock_frequency(frequency);
    }
    return 0;
}

enum TimerValue { TIMER_RPM, TIMER_PERIOD_MS, TIMER_FREQUENCY };

// The timer reading of argument 1's channel per revolution; nothing for a
// channel without a timer configuration.
int pushTimerValue(lua_State *L, TimerValue which) {
    if (lua_gettop(L) < 1) {
        return 0;
    }
    const int channel = channelArg(L, CONFIG_TIMER_CHANNELS);
    const TimerConfig *config = channel >= 0 ? getTimerConfigChannel(channel) : NULL;
    if (config == NULL) {
        return 0;
    }
    const uint32_t pulses = config->pulsePerRevolution;
    uint32_t value = 0;
    switch (which) {
        case TIMER_RPM:
            value = pulses != 0 ? timer_get_rpm((unsigned int)channel) / pulses : 0;
            break;
        case TIMER_PERIOD_MS:
            value = timer_get_ms((unsigned int)channel) * pulses;
            break;
        case TIMER_FREQUENCY:
            value = pulses != 0 ? timer_get_hz((unsigned int)channel) / pulses : 0;
            break;
    }
    lua_pushinteger(L, (lua_Integer)value);
    return 1;
}

int Lua_GetRPM(lua_State *L) {
    return pushTimerValue(L, TIMER_RPM);
}

int Lua_GetPeriodMs(lua_State *L) {
    return pushTimerValue(L, TIMER_PERIOD_MS);
}

int Lua_GetFrequency(lua_State *L) {
    return pushTimerValue(L, TIMER_FREQUENCY);
}

int Lua_GetTimerRaw(lua_State *L) {
    if (lua_gettop(L) < 1) {
        lua_pushinteger(L, -1);
        return 1;
    }
    const int channel = channelArg(L, CONFIG_TIMER_CHANNELS);
    if (channel < 0) {
        return 0;
    }
    lua_pushinteger(L, (lua_Integer)timer_get_raw((unsigned int)channel));
    return 1;
}

int Lua_ResetTimerCount(lua_State *L) {
    if (lua_gettop(L) >= 1) {
        const int channel = channelArg(L, CONFIG_TIMER_CHANNELS);
        if (channel >= 0) {
            timer_reset_count((unsigned int)channel);
        }
    }
    return 0;
}

int Lua_GetTimerCount(lua_State *L) {
    if (lua_gettop(L) < 1) {
        lua_pushinteger(L, -1);
        return 1;
    }
    const int channel = channelArg(L, CONFIG_TIMER_CHANNELS);
    if (channel < 0) {
        return 0;
    }
    lua_pushinteger(L, (lua_Integer)timer_get_count((unsigned int)channel));
    return 1;
}

int Lua_ReadImu(lua_State *L) {
    if (lua_gettop(L) < 1) {
        return 0;
    }
    const int channel = channelArg(L, CONFIG_IMU_CHANNELS);
    ImuConfig *config = channel >= 0 ? getImuConfigChannel(channel) : NULL;
    if (config == NULL) {
        return 0;
    }
    lua_pushnumber(L, imu_read_value((uint8_t)channel, config));
    return 1;
}

int Lua_ReadImuRaw(lua_State *L) {
    if (lua_gettop(L) < 1) {
        return 0;
    }
    // Physical channels 0..4 (the fifth reads 0).
    const int channel = channelArg(L, CONFIG_IMU_CHANNELS + 1);
    if (channel < 0) {
        return 0;
    }
    lua_pushinteger(L, imu_read(channel));
    return 1;
}

int Lua_CalibrateImuZero(lua_State *L) {
    (void)L;
    imu_calibrate_zero();
    return 0;
}

int Lua_InitCAN(lua_State *L) {
    if (lua_gettop(L) < 2) {
        return 0;
    }
    lua_pushinteger(L, CAN_init_port((uint8_t)lua_tointeger(L, 1), (uint32_t)lua_tointeger(L, 2)));
    return 1;
}

// A timeout argument in milliseconds; negative counts as 0.
unsigned int timeoutArg(lua_State *L, int index, lua_Integer fallback) {
    const lua_Integer ms = lua_gettop(L) >= index ? lua_tointeger(L, index) : fallback;
    return ms > 0 ? (unsigned int)ms : 0u;
}

int Lua_SendCANMessage(lua_State *L) {
    if (lua_gettop(L) < 4) {
        return 0;
    }
    CAN_msg msg;
    memset(&msg, 0, sizeof(msg));
    msg.addressValue = (uint32_t)lua_tointeger(L, 2);
    msg.isExtendedAddress = (int)lua_tointeger(L, 3);
    // A table of more than 8 elements sends nothing.
    const size_t size = lua_objlen(L, 4);
    if (!lua_istable(L, 4) || size > sizeof(msg.data)) {
        lua_pushinteger(L, 0);
        return 1;
    }
    for (size_t i = 1; i <= size; i++) {
        lua_pushinteger(L, (lua_Integer)i);
        lua_gettable(L, 4);
        msg.data[i - 1] = (uint8_t)lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    msg.dataLength = (uint8_t)size;
    const unsigned int timeout = timeoutArg(L, 5, kDefaultCanTimeoutMs);
    lua_pushinteger(L, CAN_tx_msg((uint8_t)lua_tointeger(L, 1), &msg, timeout));
    return 1;
}

int Lua_ReceiveCANMessage(lua_State *L) {
    if (lua_gettop(L) < 1) {
        lua_pushnumber(L, -1.0f);
        return 1;
    }
    CAN_msg msg;
    memset(&msg, 0, sizeof(msg));
    const unsigned int timeout = timeoutArg(L, 2, kDefaultCanTimeoutMs);
    if (CAN_rx_msg((uint8_t)lua_tointeger(L, 1), &msg, timeout) != 1) {
        return 0;
    }
    lua_pushinteger(L, (lua_Integer)msg.addressValue);
    lua_pushinteger(L, msg.isExtendedAddress ? 1 : 0);
    const int length = msg.dataLength <= sizeof(msg.data) ? msg.dataLength : (int)sizeof(msg.data);
    lua_createtable(L, length, 0);
    for (int i = 0; i < length; i++) {
        lua_pushinteger(L, msg.data[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 3;
}

int Lua_SetCANFilter(lua_State *L) {
    if (lua_gettop(L) < 5) {
        return 0;
    }
    lua_pushinteger(L, CAN_set_filter((uint8_t)lua_tointeger(L, 1), (uint8_t)lua_tointeger(L, 2),
                                      (uint8_t)lua_tointeger(L, 3), (uint32_t)lua_tointeger(L, 4),
                                      (uint32_t)lua_tointeger(L, 5)));
    return 1;
}

int Lua_ReadOBD2(lua_State *L) {
    if (lua_gettop(L) < 1) {
        return 0;
    }
    int value = 0;
    if (!OBD2_request_PID((uint8_t)lua_tointeger(L, 1), &value, kObd2SendTimeoutMs)) {
        return 0;
    }
    lua_pushnumber(L, (lua_Number)value);
    return 1;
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

// The logger group in registration order.
const luaL_Reg kLoggerFunctions[] = {
    {"getGpio", Lua_GetGPIO},
    {"setGpio", Lua_SetGPIO},
    {"getButton", Lua_GetButton},
    {"setPwmDutyCycle", Lua_SetPWMDutyCycle},
    {"setPwmPeriod", Lua_SetPWMPeriod},
    {"setAnalogOut", Lua_SetAnalogOut},
    {"setPwmClockFreq", Lua_SetPWMClockFrequency},
    {"getPwmClockFreq", Lua_GetPWMClockFrequency},
    {"getTimerRpm", Lua_GetRPM},
    {"getTimerPeriodMs", Lua_GetPeriodMs},
    {"getTimerFreq", Lua_GetFrequency},
    {"getTimerRaw", Lua_GetTimerRaw},
    {"resetTimerCount", Lua_ResetTimerCount},
    {"getTimerCount", Lua_GetTimerCount},
    {"getAnalog", Lua_GetAnalog},
    {"getImu", Lua_ReadImu},
    {"getImuRaw", Lua_ReadImuRaw},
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
    {"initCAN", Lua_InitCAN},
    {"txCAN", Lua_SendCANMessage},
    {"rxCAN", Lua_ReceiveCANMessage},
    {"setCANfilter", Lua_SetCANFilter},
    {"readOBD2", Lua_ReadOBD2},
    {"startLogging", Lua_StartLogging},
    {"stopLogging", Lua_StopLogging},
    {"isLogging", Lua_IsLogging},
    {"setLed", Lua_SetLED},
    {"readSer", Lua_ReadSerialLine},
    {"writeSer", Lua_WriteSerialLine},
    {"flashLoggerCfg", Lua_FlashLoggerConfig},
    {"calibrateImuZero", Lua_CalibrateImuZero},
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
