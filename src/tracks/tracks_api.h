// The track messages: the track settings of the configuration and the track
// database's contents, with the JSON form of one track that addTrackDb reads too.
#pragma once

#include "jsmn.h"
#include "serial.h"
#include "tracks.h"

// {"getTrackCfg":...} / {"setTrackCfg":{"rad":R,"autoDetect":A,"track":{...}}}
int api_getTrackConfig(Serial *serial, const jsmntok_t *json);
int api_setTrackConfig(Serial *serial, const jsmntok_t *json);
// {"getTrackDb":...}
int api_getTrackDb(Serial *serial, const jsmntok_t *json);

// The members of one track, without braces: "id":I,"type":T,... and its points.
void json_track(Serial *serial, const Track *track);
// "name":[lat,lon], or an unnamed [lat,lon] when name is none.
void json_geoPointArray(Serial *serial, const char *name, const GeoPoint *point, int more);
// Applies a track object (the token of the object itself) to `track`.
void setTrack(const jsmntok_t *trackNode, Track *track);
