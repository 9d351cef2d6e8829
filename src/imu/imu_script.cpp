/*
 * Script bindings that turn a channel argument into an accelerometer reading. A missing or refused
 * channel hands the script no value at all rather than a zero.
 */
#include "imu_script.h"

#include "imu.h"
#include "loggerConfig.h"
#include "lua_api.h"
#include "scriptArgs.h"

int Lua_ReadImu(lua_State *L) {
    if (lua_gettop(L) < 1) {
        return 0;
    }
    const int channel = channelArg(L, CONFIG_IMU_CHANNELS);
    // A negative channel never reaches the lookup; it shares the empty return with a NULL
    // configuration.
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
