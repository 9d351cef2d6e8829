// The API messages and the shell command of the configuration record, the track
// settings, the track database and the script store.
#pragma once

#include "jsmn.h"
#include "loggerConfig.h"
#include "serial.h"
#include "tracks.h"

// {"flashCfg":...}: writes the working configuration to flash.
int api_flashConfig(Serial *serial, const jsmntok_t *json);
// {"getConnCfg":...} / {"setConnCfg":{"btCfg":{...},"cellCfg":{...},"telCfg":{...}}}
int api_getConnectivityConfig(Serial *serial, const jsmntok_t *json);
int api_setConnectivityConfig(Serial *serial, const jsmntok_t *json);
// {"getTrackCfg":...} / {"setTrackCfg":{"rad":R,"autoDetect":A,"track":{...}}}
int api_getTrackConfig(Serial *serial, const jsmntok_t *json);
int api_setTrackConfig(Serial *serial, const jsmntok_t *json);
// {"addTrackDb":{"mode":M,"index":I,"track":{...}}} / {"getTrackDb":...}
int api_addTrackDb(Serial *serial, const jsmntok_t *json);
int api_getTrackDb(Serial *serial, const jsmntok_t *json);
// {"getScriptCfg":...} / {"setScriptCfg":{"data":"...","page":P,"mode":M}}
int api_getScript(Serial *serial, const jsmntok_t *json);
int api_setScript(Serial *serial, const jsmntok_t *json);
// {"facReset":...}: the default configuration, script and track database.
int api_factoryReset(Serial *serial, const jsmntok_t *json);

// The members of one track, without braces: "id":I,"type":T,... and its points.
void json_track(Serial *serial, const Track *track);
// "name":[lat,lon], or an unnamed [lat,lon] when name is none.
void json_geoPointArray(Serial *serial, const char *name, const GeoPoint *point, int more);
// Applies a track object (the token of the object itself) to `track`.
void setTrack(const jsmntok_t *trackNode, Track *track);

// Shell: resetConfig.
void ResetConfig(Serial *serial, unsigned int argc, char **argv);
