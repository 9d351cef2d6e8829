/*
 * Answers the timer configuration messages by handing them, with one table, to the shared channel
 * family code. The table joins a setter and a writer for a single TimerConfig to the array that
 * holds the records. Both use the same five short keys, so a key changed in one has to change in
 * the other.
 */
#include "timer_api.h"

#include <string.h>

#include "api.h"
#include "channel_family_api.h"
#include "modp_atonum.h"
#include "timer.h"

namespace {

#define ALPHA_PRECISION 2

// A null value or an unknown name changes nothing, yet the token after the value is still returned
// so that the caller can go on.
const jsmntok_t *setTimerExtendedField(const jsmntok_t *valueTok, const char *name,
                                       const char *value, void *record) {
    TimerConfig *c = static_cast<TimerConfig *>(record);
    if (value == NULL) {
    } else if (strcmp(name, "st") == 0) {
        c->slowTimerEnabled = modp_atoi(value) != 0 ? 1 : 0;
    } else if (strcmp(name, "mode") == 0) {
        c->mode = filterTimerMode(modp_atoi(value));
    } else if (strcmp(name, "alpha") == 0) {
        c->filterAlpha = modp_atof(value);
    } else if (strcmp(name, "ppr") == 0) {
        c->pulsePerRevolution = filterPulsePerRevolution((uint8_t)modp_atoi(value));
    } else if (strcmp(name, "speed") == 0) {
        c->timerSpeed = filterTimerDivider((uint16_t)modp_atoi(value));
    }
    return jsmn_token_after(valueTok);
}

void writeTimerExtended(Serial *serial, const void *record) {
    const TimerConfig *c = static_cast<const TimerConfig *>(record);
    json_uint(serial, "st", (uint8_t)c->slowTimerEnabled, 1);
    json_uint(serial, "mode", c->mode, 1);
    json_float(serial, "alpha", c->filterAlpha, ALPHA_PRECISION, 1);
    json_uint(serial, "ppr", c->pulsePerRevolution, 1);
    json_uint(serial, "speed", c->timerSpeed, 0);
}

// timer_init goes over the whole TimerConfigs array, so applying it reaches the device and filter
// of every channel, not just an edited one.
const ChannelFamilyMessages kTimer = {CHANNEL_FAMILY_MESSAGES_INFO(ChannelFamily_Timer),
                                      channel_family_array_settings<&LoggerConfig::TimerConfigs>,
                                      setTimerExtendedField, writeTimerExtended,
                                      [](LoggerConfig *c) { return timer_init(c->TimerConfigs); }};

}  // namespace

int api_getTimerConfig(Serial *serial, const jsmntok_t *json) {
    return channel_family_get_config(serial, json, &kTimer);
}

int api_setTimerConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    return channel_family_set_config(json, &kTimer);
}
