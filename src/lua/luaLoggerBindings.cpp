// The logger group of script functions: one row per function, in registration
// order. Each function lives beside the module it calls (<module>_script.cpp):
// it takes its arguments from the interpreter's stack, calls one operation of
// that module and pushes the result. None raises a script error: too few
// arguments or a channel out of range give no result (or the value the row
// names).
#include "ADC_script.h"
#include "CAN_script.h"
#include "GPIO_script.h"
#include "gps_script.h"
#include "imu_script.h"
#include "lap_stats_script.h"
#include "LED_script.h"
#include "logger_script.h"
#include "OBD2_script.h"
#include "PWM_script.h"
#include "serial_ports_script.h"
#include "timer_script.h"
#include "virtual_channel_script.h"
#include "luaBindings.h"

namespace {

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

// No name in this table also occurs in the base group, so neither group replaces the other's
// functions, whichever is registered first.
void registerLuaLoggerBindings(lua_State *L) {
    registerLuaFunctions(L, kLoggerFunctions);
}
