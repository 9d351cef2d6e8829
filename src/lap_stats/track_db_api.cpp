#include "track_db_api.h"

#include <string.h>

#include "api.h"
#include "jsmn_members.h"
#include "lap_stats.h"
#include "tracks.h"
#include "tracks_api.h"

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
