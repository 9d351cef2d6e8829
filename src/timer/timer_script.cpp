#include "timer_script.h"

#include "loggerConfig.h"
#include "lua_api.h"
#include "scriptArgs.h"
#include "timer.h"

namespace {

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

}  // namespace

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
    // Any channel goes to the timer, which gives 0 for one it does not have.
    lua_pushinteger(L, (lua_Integer)timer_get_raw((unsigned int)lua_tointeger(L, 1)));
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
    // Any channel goes to the timer, which gives 0 for one it does not have.
    lua_pushinteger(L, (lua_Integer)timer_get_count((unsigned int)lua_tointeger(L, 1)));
    return 1;
}
