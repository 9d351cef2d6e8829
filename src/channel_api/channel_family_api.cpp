#include "channel_family_api.h"

#include "api.h"
#include "modp_atonum.h"

namespace {

int family_count(const ChannelFamilyMessages *family) {
    return (int)family->capacity;
}

// The settings record of `channel`, or NULL outside the capacity (a negative
// channel is a very large index).
void *family_record(const ChannelFamilyMessages *family, int channel) {
    return family->settings(getWorkingLoggerConfig(), (size_t)channel);
}

}  // namespace

int channel_family_get_config(Serial *serial, const jsmntok_t *json,
                              const ChannelFamilyMessages *family) {
    int first = 0, last = 0;
    if (json != NULL && !jsmn_token_unused(json) && json->type == JSMN_PRIMITIVE) {
        jsmn_trimData(json);
        if (jsmn_isNull(json)) {
            last = family_count(family) - 1;
        } else {
            const int id = modp_atoi(json->data);
            if (id < 0 || id >= family_count(family)) {
                return API_RESULT_BAD_PARAMETER;
            }
            first = last = id;
        }
    }
    serial->put_s("{\"");
    serial->put_s(family->name);
    serial->put_s("Cfg\":{");
    for (int id = first; id <= last; id++) {
        const void *record = family_record(family, id);
        json_objStartInt(serial, id);
        json_channelConfig(serial, static_cast<const ChannelConfig *>(record), 1);
        family->writeExtended(serial, record);
        json_objEnd(serial, id < last);
    }
    serial->put_s("}}");
    return API_RESULT_REPLIED;
}

int channel_family_set_config(const jsmntok_t *json, const ChannelFamilyMessages *family) {
    if (json != NULL && !jsmn_token_unused(json) && json->type == JSMN_OBJECT &&
        json->size % 2 == 0) {
        const jsmntok_t *member = json + 1;
        for (int i = 0; i < json->size / 2; i++) {
            const jsmntok_t *value = member + 1;
            if (jsmn_token_unused(member) || jsmn_token_unused(value)) {
                break;
            }
            jsmn_trimData(member);
            void *record = family_record(family, modp_atoi(member->data));
            if (record == NULL) {
                return API_RESULT_BAD_PARAMETER;
            }
            member = setChannelConfig(value, static_cast<ChannelConfig *>(record),
                                      family->setExtended, record);
        }
    }
    configChanged();
    return family->reinit(getWorkingLoggerConfig()) ? API_RESULT_OK : API_RESULT_FAILED;
}
