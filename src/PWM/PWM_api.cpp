/*
 * Answers the PWM configuration messages through the shared channel family code, to which kPwm
 * supplies the records, the four extra keys and the step that applies a change. Each incoming
 * number passes its filter before it is stored, so the setters here are where the limits on these
 * fields are kept.
 */
#include "PWM_api.h"

#include <string.h>

#include "PWM.h"
#include "api.h"
#include "channel_family_api.h"
#include "modp_atonum.h"

namespace {

const jsmntok_t *setPwmExtendedField(const jsmntok_t *valueTok, const char *name, const char *value,
                                     void *record) {
    PWMConfig *c = static_cast<PWMConfig *>(record);
    // A value that comes without text changes nothing, but the token after it is still returned so
    // that parsing can go on.
    if (value == NULL) {
    } else if (strcmp(name, "outMode") == 0) {
        c->outputMode = filterPwmOutputMode(modp_atoi(value));
    } else if (strcmp(name, "logMode") == 0) {
        c->loggingMode = filterPwmLoggingMode(modp_atoi(value));
    } else if (strcmp(name, "stDutyCyc") == 0) {
        c->startupDutyCycle = (uint8_t)filterPwmDutyCycle(modp_atoi(value));
    } else if (strcmp(name, "stPeriod") == 0) {
        c->startupPeriod = filterPwmPeriod(modp_atoi(value));
    }
    return jsmn_token_after(valueTok);
}

void writePwmExtended(Serial *serial, const void *record) {
    const PWMConfig *c = static_cast<const PWMConfig *>(record);
    json_uint(serial, "outMode", c->outputMode, 1);
    json_uint(serial, "logMode", c->loggingMode, 1);
    json_uint(serial, "stDutyCyc", c->startupDutyCycle, 1);
    // The last field passes 0 because no further key of this family follows it.
    json_uint(serial, "stPeriod", c->startupPeriod, 0);
}

// Applying a change calls PWM_update_config, not PWM_init, so new start-up values are stored
// without disturbing the running outputs.
const ChannelFamilyMessages kPwm = {
    CHANNEL_FAMILY_MESSAGES_INFO(ChannelFamily_Pwm),
    channel_family_array_settings<&LoggerConfig::PWMConfigs>, setPwmExtendedField, writePwmExtended,
    [](LoggerConfig *c) { return PWM_update_config(c->PWMConfigs); }};

}  // namespace

int api_getPwmConfig(Serial *serial, const jsmntok_t *json) {
    return channel_family_get_config(serial, json, &kPwm);
}

int api_setPwmConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    return channel_family_set_config(json, &kPwm);
}
