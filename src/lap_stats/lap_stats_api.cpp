/*
 * Answers the read and set messages of the lap channels from one table that pairs their keys with
 * accessors into LapConfig. The read side writes the channels of the working configuration in
 * table order. The set side passes the ones present in the message to setChannelConfig, then calls
 * configChanged once after the loop.
 */
#include "lap_stats_api.h"

#include "api.h"
#include "channel_api.h"
#include "loggerConfig.h"

namespace {

// Two keys, because one channel is read as "elapsed" but set as "elapsedTime".
struct LapChannel {
    const char *getKey;
    const char *setKey;
    ChannelConfig *(*channel)(LapConfig *lap);
};

// In the order of the reply, which is also the order the set message looks
// its keys up in.
const LapChannel kLapCfgChannels[] = {
    {"lapCount", "lapCount", [](LapConfig *l) { return &l->lapCountCfg; }},
    {"lapTime", "lapTime", [](LapConfig *l) { return &l->lapTimeCfg; }},
    {"predTime", "predTime", [](LapConfig *l) { return &l->predTimeCfg; }},
    {"sector", "sector", [](LapConfig *l) { return &l->sectorCfg; }},
    {"sectorTime", "sectorTime", [](LapConfig *l) { return &l->sectorTimeCfg; }},
    {"elapsed", "elapsedTime", [](LapConfig *l) { return &l->elapsed_time_cfg; }},
    {"currentLap", "currentLap", [](LapConfig *l) { return &l->current_lap_cfg; }},
};

}  // namespace

int api_getLapConfig(Serial *serial, const jsmntok_t *json) {
    (void)json;
    LapConfig *lap = &getWorkingLoggerConfig()->LapConfigs;
    json_objStart(serial);
    json_objStartString(serial, "lapCfg");
    const int count = sizeof kLapCfgChannels / sizeof kLapCfgChannels[0];
    for (int i = 0; i < count; i++) {
        json_objStartString(serial, kLapCfgChannels[i].getKey);
        json_channelConfig(serial, kLapCfgChannels[i].channel(lap), 0);
        // The flag is true for rows 0 to 5 of the 7 and false for the last.
        json_objEnd(serial, i + 1 < count);
    }
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_setLapConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    LapConfig *lap = &getWorkingLoggerConfig()->LapConfigs;
    for (const LapChannel &channel : kLapCfgChannels) {
        const jsmntok_t *key = findNode(json, channel.setKey);
        // The value token follows its key; a channel absent from the message keeps its settings.
        if (key != NULL && !jsmn_token_unused(key + 1)) {
            setChannelConfig(key + 1, channel.channel(lap), NULL, NULL);
        }
    }
    configChanged();
    return API_RESULT_OK;
}
