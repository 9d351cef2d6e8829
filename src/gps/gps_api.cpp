#include "gps_api.h"

#include "api.h"
#include "loggerConfig.h"
#include "sampleRate.h"

namespace {

struct GpsFlag {
    const char *key;
    ChannelConfig *(*channel)(GPSConfig *gps);
};

const GpsFlag kGpsFlags[] = {
    {"speed", [](GPSConfig *g) { return &g->speed; }},
    {"dist", [](GPSConfig *g) { return &g->distance; }},
    {"alt", [](GPSConfig *g) { return &g->altitude; }},
    {"sats", [](GPSConfig *g) { return &g->satellites; }},
    {"qual", [](GPSConfig *g) { return &g->quality; }},
    {"dop", [](GPSConfig *g) { return &g->DOP; }},
};

// Reads flag `key` and sets the channel's rate: the `sr` code when the flag is
// present and non-zero, else disabled.
void gpsConfigTestAndSet(const jsmntok_t *json, ChannelConfig *cfg, const char *key,
                         uint16_t sampleRate) {
    uint8_t flag = 0;
    setUnsignedCharValueIfExists(json, key, &flag, NULL);
    cfg->sampleRate = flag != 0 ? sampleRate : (uint16_t)SAMPLE_DISABLED;
}

}  // namespace

int api_getGpsConfig(Serial *serial, const jsmntok_t *json) {
    (void)json;
    GPSConfig *gps = &getWorkingLoggerConfig()->GPSConfigs;
    const ChannelConfig *all[] = {&gps->latitude, &gps->longitude, &gps->speed,
                                  &gps->distance, &gps->altitude,  &gps->satellites,
                                  &gps->quality,  &gps->DOP};
    int rate = SAMPLE_DISABLED;
    for (const ChannelConfig *c : all) {
        rate = getHigherSampleRate(rate, c->sampleRate);
    }
    json_objStart(serial);
    json_objStartString(serial, "gpsCfg");
    json_int(serial, "sr", decodeSampleRate(rate), 1);
    json_int(serial, "pos", gps->latitude.sampleRate != 0 && gps->longitude.sampleRate != 0, 1);
    const int flags = sizeof kGpsFlags / sizeof kGpsFlags[0];
    for (int i = 0; i < flags; i++) {
        json_int(serial, kGpsFlags[i].key, kGpsFlags[i].channel(gps)->sampleRate != 0,
                 i + 1 < flags);
    }
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_setGpsConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    GPSConfig *gps = &getWorkingLoggerConfig()->GPSConfigs;
    int32_t hz = 0;
    const uint16_t code =
        setIntValueIfExists(json, "sr", &hz) ? (uint16_t)encodeSampleRate(hz) : (uint16_t)0;
    gpsConfigTestAndSet(json, &gps->latitude, "pos", code);
    gps->longitude.sampleRate = gps->latitude.sampleRate;
    for (const GpsFlag &flag : kGpsFlags) {
        gpsConfigTestAndSet(json, flag.channel(gps), flag.key, code);
    }
    configChanged();
    return API_RESULT_OK;
}
