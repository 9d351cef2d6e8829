/*
 * Reads and writes the PID list of the working configuration as JSON. A set message carries one
 * page of slots: its range is checked first, setPidChannel then fills one slot from each array
 * element, and the slot count, the enable flag and configChanged follow. Pages of a longer list
 * must be sent in rising order, because each message sets the count to the end of its own page.
 */
#include "OBD2_api.h"

#include <string.h>

#include "api.h"
#include "channel_api.h"
#include "jsmn_members.h"
#include "loggerConfig.h"
#include "modp_atonum.h"
#include "sampleRate.h"

int api_getObd2Config(Serial *serial, const jsmntok_t *json) {
    (void)json;
    const OBD2Config *c = &getWorkingLoggerConfig()->OBD2Configs;
    json_objStart(serial);
    json_objStartString(serial, "obd2Cfg");
    json_int(serial, "en", c->enabled, 1);
    json_arrayStart(serial, "pids");
    // Capped at the slot array, so a larger stored count cannot lead the loop past its end.
    const int count = c->enabledPids < OBD2_CHANNELS ? c->enabledPids : OBD2_CHANNELS;
    for (int i = 0; i < count; i++) {
        json_objStart(serial);
        json_channelConfig(serial, &c->pids[i].cfg, 1);
        json_uint(serial, "pid", c->pids[i].pid, 0);
        // The flag tells whether another element follows: for three PIDs it is 1, 1, 0.
        json_objEnd(serial, i + 1 < count);
    }
    json_arrayEnd(serial, 0);
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

namespace {

#define OBD2_PIDS_PER_PAGE 10

// One PID slot's channel object: the common channel keys and `pid`. Returns the
// token after the object.
const jsmntok_t *setPidChannel(const jsmntok_t *obj, PidConfig *slot) {
    // Found before any check, so an element that is refused is still stepped over whole and the
    // next one goes to its own slot.
    const jsmntok_t *next = jsmn_member_skip(obj);
    // The size counts keys and values together: {"pid":12,"sr":10} has size 4 and takes two passes
    // of the loop.
    if (jsmn_member_unused(obj) || obj->type != JSMN_OBJECT || obj->size % 2 != 0) {
        return next;
    }
    const jsmntok_t *key = obj + 1;
    for (int i = 0; i < obj->size; i += 2) {
        const jsmntok_t *value = key + 1;
        if (jsmn_member_unused(key) || jsmn_member_unused(value) || key->data == NULL || value->data == NULL) {
            break;
        }
        jsmn_trimData(key);
        // An object or array as a value is not read, but the skip at the end of the loop still
        // steps over it to the next key.
        if (value->type == JSMN_PRIMITIVE || value->type == JSMN_STRING) {
            jsmn_trimData(value);
            unescapeTextField(value->data);
            const char *name = key->data;
            const char *text = value->data;
            ChannelConfig *cfg = &slot->cfg;
            // A key that is not sent leaves the slot's old value standing, and an unknown key is
            // passed over.
            if (strcmp(name, "nm") == 0) {
                setTextField(cfg->label, text, DEFAULT_LABEL_LENGTH);
            } else if (strcmp(name, "ut") == 0) {
                setTextField(cfg->units, text, DEFAULT_UNITS_LENGTH);
            } else if (strcmp(name, "min") == 0) {
                cfg->min = modp_atof(text);
            } else if (strcmp(name, "max") == 0) {
                cfg->max = modp_atof(text);
            } else if (strcmp(name, "sr") == 0) {
                cfg->sampleRate = (uint16_t)encodeSampleRate(modp_atoi(text));
            } else if (strcmp(name, "prec") == 0) {
                cfg->precision = (uint8_t)modp_atoi(text);
            } else if (strcmp(name, "pid") == 0) {
                slot->pid = (uint16_t)modp_atoi(text);
            }
        }
        key = jsmn_member_skip(value);
    }
    return next;
}

}  // namespace

int api_setObd2Config(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    OBD2Config *c = &getWorkingLoggerConfig()->OBD2Configs;
    int32_t index = 0;
    jsmn_int_member(json, "index", &index);
    if (index < 0 || index >= OBD2_CHANNELS) {
        return API_RESULT_BAD_PARAMETER;
    }
    int count = 0;
    const jsmntok_t *pids = jsmn_member(json, "pids");
    if (pids != NULL && pids->type == JSMN_ARRAY) {
        count = pids->size;
        // Both limits are tested before a slot is written, so a refused page changes nothing. With
        // 20 slots, index 15 and 5 PIDs end at 20 and fit; 6 PIDs end at 21 and are refused.
        if (count > OBD2_PIDS_PER_PAGE || index + count > OBD2_CHANNELS) {
            return API_RESULT_BAD_PARAMETER;
        }
        const jsmntok_t *element = pids + 1;
        for (int k = 0; k < count && !jsmn_member_unused(element); k++) {
            element = setPidChannel(element, &c->pids[index + k]);
        }
    }
    // The list ends with this page: index 10 with 5 PIDs gives 15, and index 0 without "pids"
    // gives 0, an empty list.
    c->enabledPids = (uint16_t)(index + count);
    jsmn_byte_member(json, "en", &c->enabled);
    configChanged();
    return API_RESULT_OK;
}
