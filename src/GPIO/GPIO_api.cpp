/*
 * Answers the port configuration messages by handing the shared channel family code a table,
 * kGpio, with what is particular to ports: where the records lie, the extra key "mode" and how a
 * change is applied. The callbacks receive records as void pointers, so the table must pair them
 * with GPIOConfigs.
 */
#include "GPIO_api.h"

#include <string.h>

#include "GPIO.h"
#include "api.h"
#include "channel_family_api.h"
#include "modp_atonum.h"

namespace {

const jsmntok_t *setGpioExtendedField(const jsmntok_t *valueTok, const char *name,
                                      const char *value, void *record) {
    GPIOConfig *c = static_cast<GPIOConfig *>(record);
    if (value != NULL && strcmp(name, "mode") == 0) {
        c->mode = filterGpioMode(modp_atoi(value));
    }
    return jsmn_token_after(valueTok);
}

void writeGpioExtended(Serial *serial, const void *record) {
    json_uint(serial, "mode", static_cast<const GPIOConfig *>(record)->mode, 0);
}

// Applying a change runs GPIO_init for all three ports, which sets every output low again, not
// only the edited one.
const ChannelFamilyMessages kGpio = {CHANNEL_FAMILY_MESSAGES_INFO(ChannelFamily_Gpio),
                                     channel_family_array_settings<&LoggerConfig::GPIOConfigs>,
                                     setGpioExtendedField, writeGpioExtended,
                                     [](LoggerConfig *c) { return GPIO_init(c->GPIOConfigs); }};

}  // namespace

int api_getGpioConfig(Serial *serial, const jsmntok_t *json) {
    return channel_family_get_config(serial, json, &kGpio);
}

int api_setGpioConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    return channel_family_set_config(json, &kGpio);
}
