#include "loggerApi_config.h"

#include <string.h>

#include "api.h"
#include "configStore.h"
#include "lap_stats.h"
#include "loggerApi.h"
#include "loggerTaskEx.h"
#include "luaScript.h"
#include "modp_atonum.h"
#include "sampleRate.h"

namespace {

#define TRACK_POINT_PRECISION 6
#define TRACK_RADIUS_PRECISION 5

bool isUnused(const jsmntok_t *tok) {
    return tok->start == 0 && tok->end == 0;
}

// The token after the whole of `tok` (its children and their children included).
const jsmntok_t *skipToken(const jsmntok_t *tok) {
    const jsmntok_t *next = tok + 1;
    if (tok->type == JSMN_OBJECT || tok->type == JSMN_ARRAY) {
        while (!isUnused(next) && next->start < tok->end) {
            next++;
        }
    }
    return next;
}

// The value of the member `name` of the object `obj`, looking only at the object's
// own members (not into nested objects or other parts of the message); none when
// `obj` is not an object or has no such member.
const jsmntok_t *findMember(const jsmntok_t *obj, const char *name) {
    if (obj == NULL || isUnused(obj) || obj->type != JSMN_OBJECT) {
        return NULL;
    }
    const jsmntok_t *key = obj + 1;
    for (int i = 0; i + 1 < obj->size; i += 2) {
        if (isUnused(key)) {
            return NULL;
        }
        const jsmntok_t *value = key + 1;
        if (isUnused(value)) {
            return NULL;
        }
        if (key->data != NULL) {
            jsmn_trimData(key);
            if (strcmp(key->data, name) == 0) {
                return value;
            }
        }
        key = skipToken(value);
    }
    return NULL;
}

// A member whose value is an unquoted number (primitive), terminated.
const jsmntok_t *findPrimitiveMember(const jsmntok_t *obj, const char *name) {
    const jsmntok_t *value = findMember(obj, name);
    if (value == NULL || value->type != JSMN_PRIMITIVE || value->data == NULL) {
        return NULL;
    }
    return jsmn_trimData(value);
}

// A member whose value is a quoted string or a primitive, terminated.
const jsmntok_t *findTextMember(const jsmntok_t *obj, const char *name) {
    const jsmntok_t *value = findMember(obj, name);
    if (value == NULL || value->data == NULL ||
        (value->type != JSMN_PRIMITIVE && value->type != JSMN_STRING)) {
        return NULL;
    }
    return jsmn_trimData(value);
}

bool intMember(const jsmntok_t *obj, const char *name, int32_t *target) {
    const jsmntok_t *value = findPrimitiveMember(obj, name);
    if (value == NULL) {
        return false;
    }
    *target = modp_atoi(value->data);
    return true;
}

// A member whose value is an unquoted plain integer between min and max (an
// index, a count or a mode); false when there is none or it is not such a number
// (out of range, too large for 32 bits, a fraction, an exponent).
bool plainIntMember(const jsmntok_t *obj, const char *name, int32_t min, int32_t max,
                    int32_t *target) {
    const jsmntok_t *value = findPrimitiveMember(obj, name);
    return value != NULL && jsmn_plainInt(value->data, min, max, target);
}

bool byteMember(const jsmntok_t *obj, const char *name, uint8_t *target) {
    int32_t v;
    if (!intMember(obj, name, &v)) {
        return false;
    }
    *target = static_cast<uint8_t>(v);
    return true;
}

// A quoted string member copied into a field: at most maxChars characters, terminated.
void stringMember(const jsmntok_t *obj, const char *name, char *field, size_t maxChars) {
    const jsmntok_t *value = findMember(obj, name);
    if (value == NULL || value->type != JSMN_STRING || value->data == NULL) {
        return;
    }
    jsmn_trimData(value);
    setTextField(field, value->data, maxChars + 1);
}

// Passwords are write-only: a reply shows kSecretMask for a stored one and ""
// for none, and a request that sends kSecretMask back leaves the stored value as
// it is, so a host that reads the whole object, edits it and writes it back keeps
// the password without ever seeing it.
const char kSecretMask[] = "****";

void json_secret(Serial *serial, const char *name, const char *value, int more) {
    json_string(serial, name, value[0] != '\0' ? kSecretMask : "", more);
}

void secretMember(const jsmntok_t *obj, const char *name, char *field, size_t maxChars) {
    const jsmntok_t *value = findMember(obj, name);
    if (value == NULL || value->type != JSMN_STRING || value->data == NULL) {
        return;
    }
    jsmn_trimData(value);
    if (strcmp(value->data, kSecretMask) == 0) {
        return;
    }
    setTextField(field, value->data, maxChars + 1);
}

// A two-element array of numbers read as a point.
bool readPoint(const jsmntok_t *array, GeoPoint *point) {
    if (array == NULL || isUnused(array) || array->type != JSMN_ARRAY || array->size != 2) {
        return false;
    }
    const jsmntok_t *lat = array + 1;
    const jsmntok_t *lon = array + 2;
    if (isUnused(lat) || isUnused(lon) || lat->type != JSMN_PRIMITIVE ||
        lon->type != JSMN_PRIMITIVE || lat->data == NULL || lon->data == NULL) {
        return false;
    }
    jsmn_trimData(lat);
    jsmn_trimData(lon);
    point->latitude = modp_atof(lat->data);
    point->longitude = modp_atof(lon->data);
    return true;
}

void setGeoPointIfExists(const jsmntok_t *obj, const char *name, GeoPoint *point) {
    GeoPoint p;
    if (readPoint(findMember(obj, name), &p)) {
        *point = p;
    }
}

// Writes a text member with CR, LF, double quote and backslash escaped (and
// control bytes and bytes that are not UTF-8 as \u00XX), so the host reads
// back the stored text.
void json_scriptString(Serial *serial, const char *name, const char *text) {
    putKeyAndColon(serial, name);
    serial->put_c('"');
    put_escapedText(serial, text, static_cast<int>(strlen(text)));
    serial->put_c('"');
}

}  // namespace

int api_flashConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    (void)json;
    int rc = flashLoggerConfig();
    return rc == 0 ? API_RESULT_OK : rc;
}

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

    const jsmntok_t *bt = findMember(json, "btCfg");
    if (bt != NULL) {
        BluetoothConfig *b = &c->bluetoothConfig;
        byteMember(bt, "btEn", &b->btEnabled);
        stringMember(bt, "name", b->deviceName, BT_DEVICE_NAME_LENGTH - 1);
        secretMember(bt, "pass", b->passcode, BT_PASSCODE_LENGTH - 1);
    }
    const jsmntok_t *cell = findMember(json, "cellCfg");
    if (cell != NULL) {
        CellularConfig *cc = &c->cellularConfig;
        byteMember(cell, "cellEn", &cc->cellEnabled);
        stringMember(cell, "apnHost", cc->apnHost, CELL_APN_HOST_LENGTH - 2);
        stringMember(cell, "apnUser", cc->apnUser, CELL_APN_USER_LENGTH - 2);
        secretMember(cell, "apnPass", cc->apnPass, CELL_APN_PASS_LENGTH - 2);
    }
    const jsmntok_t *tel = findMember(json, "telCfg");
    if (tel != NULL) {
        TelemetryConfig *t = &c->telemetryConfig;
        uint8_t bg;
        if (byteMember(tel, "bgStream", &bg)) {
            t->backgroundStreaming = filterBgStreamingMode(bg);
        }
        stringMember(tel, "deviceId", t->telemetryDeviceId, DEVICE_ID_LENGTH - 2);
        stringMember(tel, "host", t->telemetryServerHost, TELEMETRY_SERVER_HOST_LENGTH - 2);
    }
    configChanged();
    return API_RESULT_OK;
}

void json_geoPointArray(Serial *serial, const char *name, const GeoPoint *point, int more) {
    json_arrayStart(serial, name);
    json_arrayElementFloat(serial, point->latitude, TRACK_POINT_PRECISION, 1);
    json_arrayElementFloat(serial, point->longitude, TRACK_POINT_PRECISION, 0);
    json_arrayEnd(serial, more);
}

void json_track(Serial *serial, const Track *track) {
    json_int(serial, "id", track->trackId, 1);
    json_int(serial, "type", track->track_type, 1);
    const GeoPoint *sectors;
    int count;
    if (track->track_type == TRACK_TYPE_STAGE) {
        GeoPoint start = getStartPoint(track);
        GeoPoint finish = getFinishPoint(track);
        json_geoPointArray(serial, "st", &start, 1);
        json_geoPointArray(serial, "fin", &finish, 1);
        sectors = track->stage.sectors;
        count = STAGE_SECTOR_COUNT;
    } else {
        GeoPoint startFinish = getStartPoint(track);
        json_geoPointArray(serial, "sf", &startFinish, 1);
        sectors = track->circuit.sectors;
        count = CIRCUIT_SECTOR_COUNT;
    }
    json_arrayStart(serial, "sec");
    for (int i = 0; i < count; i++) {
        json_geoPointArray(serial, NULL, &sectors[i], i + 1 < count);
    }
    json_arrayEnd(serial, 0);
}

void setTrack(const jsmntok_t *trackNode, Track *track) {
    int32_t id;
    if (intMember(trackNode, "id", &id)) {
        track->trackId = id;
    }
    uint8_t type;
    if (!byteMember(trackNode, "type", &type)) {
        return;
    }
    track->track_type = type == TRACK_TYPE_CIRCUIT ? TRACK_TYPE_CIRCUIT : TRACK_TYPE_STAGE;

    GeoPoint *sectors;
    int maxSectors;
    if (track->track_type == TRACK_TYPE_STAGE) {
        setGeoPointIfExists(trackNode, "st", &track->stage.start);
        setGeoPointIfExists(trackNode, "fin", &track->stage.finish);
        sectors = track->stage.sectors;
        maxSectors = STAGE_SECTOR_COUNT;
    } else {
        setGeoPointIfExists(trackNode, "sf", &track->circuit.startFinish);
        sectors = track->circuit.sectors;
        maxSectors = CIRCUIT_SECTOR_COUNT;
    }

    const jsmntok_t *sec = findMember(trackNode, "sec");
    if (sec == NULL || sec->type != JSMN_ARRAY) {
        return;
    }
    int read = 0;
    const jsmntok_t *element = sec + 1;
    for (int i = 0; i < sec->size && read < maxSectors; i++) {
        if (isUnused(element) || element->start >= sec->end) {
            break;
        }
        GeoPoint p;
        if (!readPoint(element, &p)) {
            break;
        }
        sectors[read++] = p;
        element = skipToken(element);
    }
    for (int i = read; i < maxSectors; i++) {
        sectors[i].latitude = 0;
        sectors[i].longitude = 0;
    }
}

int api_getTrackConfig(Serial *serial, const jsmntok_t *json) {
    (void)json;
    const TrackConfig *t = &getWorkingLoggerConfig()->TrackConfigs;
    json_objStart(serial);
    json_objStartString(serial, "trackCfg");
    json_float(serial, "rad", t->radius, TRACK_RADIUS_PRECISION, 1);
    json_int(serial, "autoDetect", t->auto_detect, 1);
    json_objStartString(serial, "track");
    json_track(serial, &t->track);
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_setTrackConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    TrackConfig *t = &getWorkingLoggerConfig()->TrackConfigs;
    const jsmntok_t *rad = findPrimitiveMember(json, "rad");
    if (rad != NULL) {
        t->radius = modp_atof(rad->data);
    }
    byteMember(json, "autoDetect", &t->auto_detect);
    const jsmntok_t *track = findMember(json, "track");
    if (track != NULL) {
        setTrack(track, &t->track);
    }
    configChanged();
    return API_RESULT_OK;
}

int api_addTrackDb(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    int32_t mode;
    int32_t index;
    // Both must be plain numbers that fit: a number read past its end or cut to
    // its field would select another slot or mode.
    if (!plainIntMember(json, "mode", 0, 255, &mode) ||
        !plainIntMember(json, "index", INT32_MIN, INT32_MAX, &index)) {
        return API_RESULT_BAD_MESSAGE;
    }
    Track track;
    memset(&track, 0, sizeof(track));
    const jsmntok_t *trackNode = findMember(json, "track");
    if (trackNode != NULL) {
        setTrack(trackNode, &track);
    }
    // A negative index is out of range too.
    size_t slot = index < 0 ? MAX_TRACKS : static_cast<size_t>(index);
    if (add_track(&track, slot, mode) != 1) {
        return API_RESULT_FAILED;
    }
    if (mode == TRACK_ADD_MODE_COMPLETE) {
        lapstats_config_changed();
    }
    return API_RESULT_OK;
}

int api_getTrackDb(Serial *serial, const jsmntok_t *json) {
    (void)json;
    const Tracks *tracks = get_tracks();
    uint32_t size = tracks->count > MAX_TRACKS ? MAX_TRACKS : tracks->count;
    json_objStart(serial);
    json_objStartString(serial, "trackDb");
    json_uint(serial, "size", size, 1);
    json_int(serial, "max", MAX_TRACKS, 1);
    json_arrayStart(serial, "tracks");
    for (uint32_t i = 0; i < size; i++) {
        json_objStart(serial);
        json_track(serial, &tracks->tracks[i]);
        json_objEnd(serial, i + 1 < size);
    }
    json_arrayEnd(serial, 0);
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_getScript(Serial *serial, const jsmntok_t *json) {
    (void)json;
    json_objStart(serial);
    json_objStartString(serial, "scriptCfg");
    json_null(serial, "page", 1);
    json_scriptString(serial, "data", getScript());
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_setScript(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    const jsmntok_t *data = findTextMember(json, "data");
    const jsmntok_t *page = findTextMember(json, "page");
    const jsmntok_t *mode = findTextMember(json, "mode");
    if (data == NULL || page == NULL || mode == NULL) {
        setShouldReloadScript(0);
        return API_RESULT_BAD_PARAMETER;
    }
    int32_t pageNumber;
    int32_t modeNumber;
    if (!jsmn_plainInt(page->data, 0, MAX_SCRIPT_PAGES - 1, &pageNumber) ||
        !jsmn_plainInt(mode->data, INT32_MIN, INT32_MAX, &modeNumber)) {
        setShouldReloadScript(0);
        return API_RESULT_BAD_PARAMETER;
    }
    unescapeTextField(data->data);
    if (flashScriptPage(static_cast<unsigned int>(pageNumber), data->data, modeNumber) != 1) {
        setShouldReloadScript(0);
        return API_RESULT_FAILED;
    }
    setShouldReloadScript(modeNumber == SCRIPT_ADD_MODE_COMPLETE ? 1 : 0);
    return API_RESULT_OK;
}

// The defaults of the configuration, the script and the track database, in that
// order; 0 when all three were written, else the first failure.
static int restoreFactoryDefaults(void) {
    if (flash_default_logger_config() != 0) {
        return -1;
    }
    // The working copy holds the defaults now; sampling follows them.
    configChanged();
    if (flash_default_script() != 0) {
        return -1;
    }
    if (flash_default_tracks() != 0) {
        return -1;
    }
    return 0;
}

int api_factoryReset(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    (void)json;
    return restoreFactoryDefaults() == 0 ? API_RESULT_OK : API_RESULT_FAILED;
}

void ResetConfig(Serial *serial, unsigned int argc, char **argv) {
    (void)argc;
    (void)argv;
    if (restoreFactoryDefaults() == 0) {
        serial->put_s("result=\"ok\";");
    } else {
        serial->put_s("result=\"error\";code=-4;");
    }
}

// CAN bus and OBD-II settings.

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
    byteMember(json, "en", &c->enabled);
    const jsmntok_t *baud = findMember(json, "baud");
    if (baud != NULL && baud->type == JSMN_ARRAY && baud->size > 0) {
        const jsmntok_t *first = baud + 1;
        if (!isUnused(first) && first->data != NULL &&
            (first->type == JSMN_PRIMITIVE || first->type == JSMN_STRING)) {
            jsmn_trimData(first);
            c->baud[0] = modp_atoi(first->data);
        }
    }
    return API_RESULT_OK;
}

int api_getObd2Config(Serial *serial, const jsmntok_t *json) {
    (void)json;
    const OBD2Config *c = &getWorkingLoggerConfig()->OBD2Configs;
    json_objStart(serial);
    json_objStartString(serial, "obd2Cfg");
    json_int(serial, "en", c->enabled, 1);
    json_arrayStart(serial, "pids");
    const int count = c->enabledPids < OBD2_CHANNELS ? c->enabledPids : OBD2_CHANNELS;
    for (int i = 0; i < count; i++) {
        json_objStart(serial);
        json_channelConfig(serial, &c->pids[i].cfg, 1);
        json_uint(serial, "pid", c->pids[i].pid, 0);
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
    const jsmntok_t *next = skipToken(obj);
    if (isUnused(obj) || obj->type != JSMN_OBJECT || obj->size % 2 != 0) {
        return next;
    }
    const jsmntok_t *key = obj + 1;
    for (int i = 0; i < obj->size; i += 2) {
        const jsmntok_t *value = key + 1;
        if (isUnused(key) || isUnused(value) || key->data == NULL || value->data == NULL) {
            break;
        }
        jsmn_trimData(key);
        if (value->type == JSMN_PRIMITIVE || value->type == JSMN_STRING) {
            jsmn_trimData(value);
            unescapeTextField(value->data);
            const char *name = key->data;
            const char *text = value->data;
            ChannelConfig *cfg = &slot->cfg;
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
        key = skipToken(value);
    }
    return next;
}

}  // namespace

int api_setObd2Config(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    OBD2Config *c = &getWorkingLoggerConfig()->OBD2Configs;
    int32_t index = 0;
    intMember(json, "index", &index);
    if (index < 0 || index >= OBD2_CHANNELS) {
        return API_RESULT_BAD_PARAMETER;
    }
    int count = 0;
    const jsmntok_t *pids = findMember(json, "pids");
    if (pids != NULL && pids->type == JSMN_ARRAY) {
        count = pids->size;
        if (count > OBD2_PIDS_PER_PAGE || index + count > OBD2_CHANNELS) {
            return API_RESULT_BAD_PARAMETER;
        }
        const jsmntok_t *element = pids + 1;
        for (int k = 0; k < count && !isUnused(element); k++) {
            element = setPidChannel(element, &c->pids[index + k]);
        }
    }
    c->enabledPids = (uint16_t)(index + count);
    byteMember(json, "en", &c->enabled);
    configChanged();
    return API_RESULT_OK;
}
