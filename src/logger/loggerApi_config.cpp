#include "loggerApi_config.h"

#include <string.h>

#include "api.h"
#include "configStore.h"
#include "jsmn_members.h"
#include "lap_stats.h"
#include "loggerApi.h"
#include "loggerTaskEx.h"
#include "luaScript.h"
#include "modp_atonum.h"
#include "sampleRate.h"

namespace {

#define TRACK_POINT_PRECISION 6
#define TRACK_RADIUS_PRECISION 5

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

// A two-element array of numbers read as a point.
bool readPoint(const jsmntok_t *array, GeoPoint *point) {
    if (array == NULL || jsmn_member_unused(array) || array->type != JSMN_ARRAY || array->size != 2) {
        return false;
    }
    const jsmntok_t *lat = array + 1;
    const jsmntok_t *lon = array + 2;
    if (jsmn_member_unused(lat) || jsmn_member_unused(lon) || lat->type != JSMN_PRIMITIVE ||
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
    if (readPoint(jsmn_member(obj, name), &p)) {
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
    if (jsmn_int_member(trackNode, "id", &id)) {
        track->trackId = id;
    }
    uint8_t type;
    if (!jsmn_byte_member(trackNode, "type", &type)) {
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

    const jsmntok_t *sec = jsmn_member(trackNode, "sec");
    if (sec == NULL || sec->type != JSMN_ARRAY) {
        return;
    }
    int read = 0;
    const jsmntok_t *element = sec + 1;
    for (int i = 0; i < sec->size && read < maxSectors; i++) {
        if (jsmn_member_unused(element) || element->start >= sec->end) {
            break;
        }
        GeoPoint p;
        if (!readPoint(element, &p)) {
            break;
        }
        sectors[read++] = p;
        element = jsmn_member_skip(element);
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
    const jsmntok_t *rad = jsmn_primitive_member(json, "rad");
    if (rad != NULL) {
        t->radius = modp_atof(rad->data);
    }
    jsmn_byte_member(json, "autoDetect", &t->auto_detect);
    const jsmntok_t *track = jsmn_member(json, "track");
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
    if (!jsmn_plain_int_member(json, "mode", 0, 255, &mode) ||
        !jsmn_plain_int_member(json, "index", INT32_MIN, INT32_MAX, &index)) {
        return API_RESULT_BAD_MESSAGE;
    }
    Track track;
    memset(&track, 0, sizeof(track));
    const jsmntok_t *trackNode = jsmn_member(json, "track");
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
    const jsmntok_t *data = jsmn_text_member(json, "data");
    const jsmntok_t *page = jsmn_text_member(json, "page");
    const jsmntok_t *mode = jsmn_text_member(json, "mode");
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
