#include "devices_api.h"

#include <string.h>

#include "api.h"
#include "jsmn_members.h"
#include "loggerConfig.h"

namespace {

// Passwords are write-only: a reply shows kSecretMask for a stored one and ""
// for none, and a request that sends kSecretMask back leaves the stored value as
// it is, so a host that reads the whole object, edits it and writes it back keeps
// the password without ever seeing it.
const char kSecretMask[] = "****";

void json_secret(Serial *serial, const char *name, const char *value, int more) {
    json_string(serial, name, value[0] != '\0' ? kSecretMask : "", more);
}

void secretMember(const jsmntok_t *obj, const char *name, char *field, size_t maxChars) {
    const jsmntok_t *value = jsmn_member(obj, name);
    if (value == NULL || value->type != JSMN_STRING || value->data == NULL) {
        return;
    }
    jsmn_trimData(value);
    if (strcmp(value->data, kSecretMask) == 0) {
        return;
    }
    setTextField(field, value->data, maxChars + 1);
}

}  // namespace

int api_getConnectivityConfig(Serial *serial, const jsmntok_t *json) {
    (void)json;
    const ConnectivityConfig *c = &getWorkingLoggerConfig()->ConnectivityConfigs;
    json_objStart(serial);
    json_objStartString(serial, "connCfg");

    json_objStartString(serial, "btCfg");
    json_int(serial, "btEn", c->bluetoothConfig.btEnabled, 1);
    json_string(serial, "name", c->bluetoothConfig.deviceName, 1);
    json_secret(serial, "pass", c->bluetoothConfig.passcode, 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "cellCfg");
    json_int(serial, "cellEn", c->cellularConfig.cellEnabled, 1);
    json_string(serial, "apnHost", c->cellularConfig.apnHost, 1);
    json_string(serial, "apnUser", c->cellularConfig.apnUser, 1);
    json_secret(serial, "apnPass", c->cellularConfig.apnPass, 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "telCfg");
    json_int(serial, "bgStream", c->telemetryConfig.backgroundStreaming, 1);
    json_string(serial, "deviceId", c->telemetryConfig.telemetryDeviceId, 1);
    json_string(serial, "host", c->telemetryConfig.telemetryServerHost, 0);
    json_objEnd(serial, 0);

    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_setConnectivityConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    ConnectivityConfig *c = &getWorkingLoggerConfig()->ConnectivityConfigs;

    const jsmntok_t *bt = jsmn_member(json, "btCfg");
    if (bt != NULL) {
        BluetoothConfig *b = &c->bluetoothConfig;
        jsmn_byte_member(bt, "btEn", &b->btEnabled);
        jsmn_string_member(bt, "name", b->deviceName, BT_DEVICE_NAME_LENGTH - 1);
        secretMember(bt, "pass", b->passcode, BT_PASSCODE_LENGTH - 1);
    }
    const jsmntok_t *cell = jsmn_member(json, "cellCfg");
    if (cell != NULL) {
        CellularConfig *cc = &c->cellularConfig;
        jsmn_byte_member(cell, "cellEn", &cc->cellEnabled);
        jsmn_string_member(cell, "apnHost", cc->apnHost, CELL_APN_HOST_LENGTH - 2);
        jsmn_string_member(cell, "apnUser", cc->apnUser, CELL_APN_USER_LENGTH - 2);
        secretMember(cell, "apnPass", cc->apnPass, CELL_APN_PASS_LENGTH - 2);
    }
    const jsmntok_t *tel = jsmn_member(json, "telCfg");
    if (tel != NULL) {
        TelemetryConfig *t = &c->telemetryConfig;
        uint8_t bg;
        if (jsmn_byte_member(tel, "bgStream", &bg)) {
            t->backgroundStreaming = filterBgStreamingMode(bg);
        }
        jsmn_string_member(tel, "deviceId", t->telemetryDeviceId, DEVICE_ID_LENGTH - 2);
        jsmn_string_member(tel, "host", t->telemetryServerHost, TELEMETRY_SERVER_HOST_LENGTH - 2);
    }
    configChanged();
    return API_RESULT_OK;
}
