/*
 * Turns the track settings and the track database into JSON, and applies JSON to the settings.
 * Both getters print tracks through json_track, and setTrack reads the same keys back, so the two
 * must change together. The settings are edited in place in the working logger configuration,
 * while the database is only read here, straight from what get_tracks gives. A track's type picks
 * which point fields are used, in reading and in writing.
 */
#include "tracks_api.h"

#include "api.h"
#include "jsmn_members.h"
#include "loggerConfig.h"
#include "modp_atonum.h"

namespace {

#define TRACK_POINT_PRECISION 6
#define TRACK_RADIUS_PRECISION 5

// A two-element array of numbers read as a point.
bool readPoint(const jsmntok_t *array, GeoPoint *point) {
    if (array == NULL || jsmn_member_unused(array) || array->type != JSMN_ARRAY || array->size != 2) {
        return false;
    }
    // These offsets hold only while the first element has no tokens of its own. For a nested one
    // array + 2 would be its child, and the primitive check below turns that down.
    const jsmntok_t *lat = array + 1;
    const jsmntok_t *lon = array + 2;
    if (jsmn_member_unused(lat) || jsmn_member_unused(lon) || lat->type != JSMN_PRIMITIVE ||
        lon->type != JSMN_PRIMITIVE || lat->data == NULL || lon->data == NULL) {
        return false;
    }
    // modp_atof is given no length, so the text is trimmed to its token first.
    jsmn_trimData(lat);
    jsmn_trimData(lon);
    point->latitude = modp_atof(lat->data);
    point->longitude = modp_atof(lon->data);
    return true;
}

// A missing or malformed member leaves the stored point as it was.
void setGeoPointIfExists(const jsmntok_t *obj, const char *name, GeoPoint *point) {
    GeoPoint p;
    if (readPoint(jsmn_member(obj, name), &p)) {
        *point = p;
    }
}

}  // namespace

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
    // Every slot is written, unset ones as 0,0, so the array's length depends on the type alone.
    json_arrayStart(serial, "sec");
    for (int i = 0; i < count; i++) {
        json_geoPointArray(serial, NULL, &sectors[i], i + 1 < count);
    }
    json_arrayEnd(serial, 0);
}

// Updates the track in place, and absent members keep their values. Without a readable type only
// the id can change, since the type decides which fields the points go to.
void setTrack(const jsmntok_t *trackNode, Track *track) {
    int32_t id;
    if (jsmn_int_member(trackNode, "id", &id)) {
        track->trackId = id;
    }
    uint8_t type;
    if (!jsmn_byte_member(trackNode, "type", &type)) {
        return;
    }
    // Any other byte becomes a stage, so the stored type is one of the two that trackIntact in
    // tracks.cpp accepts.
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

    // Without a sec array the old sectors stay, whereas an empty one clears them all.
    const jsmntok_t *sec = jsmn_member(trackNode, "sec");
    if (sec == NULL || sec->type != JSMN_ARRAY) {
        return;
    }
    int read = 0;
    const jsmntok_t *element = sec + 1;
    for (int i = 0; i < sec->size && read < maxSectors; i++) {
        // A token starting at or past the array's end belongs to what follows it and must not be
        // taken for a sector.
        if (jsmn_member_unused(element) || element->start >= sec->end) {
            break;
        }
        GeoPoint p;
        // A malformed point ends the list: the points before it are kept and the remaining slots
        // are cleared below.
        if (!readPoint(element, &p)) {
            break;
        }
        sectors[read++] = p;
        element = jsmn_member_skip(element);
    }
    // getSectorCount stops at the first 0,0 slot. After three points are read, slots 3 and up are
    // zeroed, so sectors of a longer earlier list can't trail the new ones.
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

// Members not given keep their values. configChanged runs and OK is returned even when none was
// present.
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

int api_getTrackDb(Serial *serial, const jsmntok_t *json) {
    (void)json;
    const Tracks *tracks = get_tracks();
    // A stored count above the capacity is cut, say 41 to 40, which keeps the loop inside the
    // tracks array and makes the reported size match the elements sent.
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
