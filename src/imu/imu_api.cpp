#include "imu_api.h"

#include <string.h>

#include "api.h"
#include "channel_family_api.h"
#include "imu.h"
#include "modp_atonum.h"

namespace {

#define ALPHA_PRECISION 2

const jsmntok_t *setImuExtendedField(const jsmntok_t *valueTok, const char *name, const char *value,
                                     void *record) {
    ImuConfig *c = static_cast<ImuConfig *>(record);
    if (value == NULL) {
    } else if (strcmp(name, "mode") == 0) {
        c->mode = filterImuMode(modp_atoi(value));
    } else if (strcmp(name, "chan") == 0) {
        c->physicalChannel = filterImuChannel(modp_atoi(value));
    } else if (strcmp(name, "zeroVal") == 0) {
        c->zeroValue = (int16_t)modp_atoi(value);
    } else if (strcmp(name, "alpha") == 0) {
        c->filterAlpha = modp_atof(value);
    }
    return jsmn_token_after(valueTok);
}

void writeImuExtended(Serial *serial, const void *record) {
    const ImuConfig *c = static_cast<const ImuConfig *>(record);
    json_uint(serial, "mode", c->mode, 1);
    json_uint(serial, "chan", c->physicalChannel, 1);
    json_int(serial, "zeroVal", c->zeroValue, 1);
    json_float(serial, "alpha", c->filterAlpha, ALPHA_PRECISION, 0);
}

const ChannelFamilyMessages kImu = {CHANNEL_FAMILY_MESSAGES_INFO(ChannelFamily_Imu),
                                    channel_family_array_settings<&LoggerConfig::ImuConfigs>,
                                    setImuExtendedField, writeImuExtended,
                                    [](LoggerConfig *c) { return imu_soft_init(c->ImuConfigs); }};

}  // namespace

int api_getImuConfig(Serial *serial, const jsmntok_t *json) {
    return channel_family_get_config(serial, json, &kImu);
}

int api_setImuConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    return channel_family_set_config(json, &kImu);
}

int api_calibrateImu(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    (void)json;
    imu_calibrate_zero();
    return API_RESULT_OK;
}
