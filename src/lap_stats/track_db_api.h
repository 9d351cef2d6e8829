// The track database's write message. It sits with lap timing, not with the
// track database, because a completed database must reach lap timing
// (lapstats_config_changed), which is above src/tracks.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"addTrackDb":{"mode":M,"index":I,"track":{...}}}
int api_addTrackDb(Serial *serial, const jsmntok_t *json);
