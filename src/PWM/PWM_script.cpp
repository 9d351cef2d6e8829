/*
 * Lets scripts drive the PWM outputs and their common clock. Channel functions change nothing when
 * arguments are missing or channelArg returns a negative number. Duty and period go to the device
 * only, while the clock frequency is also kept in the working configuration, from which it is read
 * back.
 */
#include "PWM_script.h"

#include "loggerConfig.h"
#include "lua_api.h"
#include "PWM.h"
#include "pwmConfig.h"
#include "scriptArgs.h"

namespace {

// 0 to 5 V map to a duty of 0 to 100: volts / 0.05 in double precision from the
// script's float, truncated toward zero (negative gives 0), low 16 bits. The
// float 3.3 is a little below 3.3, so 3.3 V gives 65.
uint16_t dutyForVolts(float volts) {
    const double duty = (double)volts / 0.05;
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(duty > 0.0)) {
        return 0;
    }
    // Converting a double beyond the range of uint32_t is undefined in C++, hence the cap.
    const uint32_t whole = duty >= 4294967296.0 ? UINT32_MAX : (uint32_t)duty;
    return (uint16_t)whole;
}

}  // namespace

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
            // The duty cycle is a tick count and stays as it is: 50 ticks are half of a period of
            // 100 but a quarter of 200.
            PWM_channel_set_period((unsigned int)channel, (uint16_t)lua_tointeger(L, 2));
        }
    }
    return 0;
}

int Lua_SetAnalogOut(lua_State *L) {
    if (lua_gettop(L) >= 2) {
        const int channel = channelArg(L, CONFIG_PWM_CHANNELS);
        if (channel >= 0 && getPwmConfigChannel(channel) != NULL) {
            // The device holds the duty within 1..100, so 0 V still sends 1, and 10 V, a duty of
            // 200, sends 100.
            PWM_set_duty_cycle((unsigned int)channel, dutyForVolts(lua_tonumber(L, 2)));
        }
    }
    return 0;
}

int Lua_SetPWMClockFrequency(lua_State *L) {
    if (lua_gettop(L) >= 1) {
        const uint16_t frequency = filterPwmClockFrequency((uint16_t)lua_tointeger(L, 1));
        // The filtered value is stored, so a script reads back the frequency in use, not the one
        // it asked for.
        getWorkingLoggerConfig()->PWMClockFrequency = frequency;
        PWM_set_clock_frequency(frequency);
    }
    return 0;
}

int Lua_GetPWMClockFrequency(lua_State *L) {
    lua_pushinteger(L, getWorkingLoggerConfig()->PWMClockFrequency);
    return 1;
}
