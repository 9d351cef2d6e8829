#include "CAN_api.h"

#include "api.h"
#include "jsmn_members.h"
#include "loggerConfig.h"
#include "modp_atonum.h"

int api_getCanConfig(Serial *serial, const jsmntok_t *json) {
    (void)json;
    const CANConfig *c = &getWorkingLoggerConfig()->CanConfig;
    json_objStart(serial);
    json_objStartString(serial, "canCfg");
    json_int(serial, "en", c->enabled, 1);
    json_arrayStart(serial, "baud");
    json_arrayElementInt(serial, (int)c->baud[0], 0);
    json_arrayEnd(serial, 0);
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_setCanConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    CANConfig *c = &getWorkingLoggerConfig()->CanConfig;
    jsmn_byte_member(json, "en", &c->enabled);
    const jsmntok_t *baud = jsmn_member(json, "baud");
    if (baud != NULL && baud->type == JSMN_ARRAY && baud->size > 0) {
        const jsmntok_t *first = baud + 1;
        if (!jsmn_member_unused(first) && first->data != NULL &&
            (first->type == JSMN_PRIMITIVE || first->type == JSMN_STRING)) {
            jsmn_trimData(first);
            c->baud[0] = modp_atoi(first->data);
        }
    }
    return API_RESULT_OK;
}
