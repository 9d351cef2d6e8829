// The configuration messages of an indexed channel family (get<Family>Cfg and
// set<Family>Cfg): one description a family, kept by the family's module beside
// its messages (ADC_api.cpp, imu_api.cpp, ...); the walk over the channels, the
// channel settings every record starts with and the reply's frame are here.
#pragma once

#include <stddef.h>

#include "channelFamilyInfo.h"
#include "channel_api.h"
#include "jsmn.h"
#include "loggerConfig.h"
#include "serial.h"

typedef struct {
    // The family's name ("analog" in getAnalogCfg) and capacity, from its row
    // of kChannelFamilyInfo (CHANNEL_FAMILY_MESSAGES_INFO).
    const char *name;
    size_t capacity;
    // The settings record of channel `i` in `config` (its ChannelConfig comes
    // first), or NULL when `i` is not below the capacity.
    void *(*settings)(LoggerConfig *config, size_t i);
    // A key of a channel object other than the common ones.
    ExtendedFieldFn setExtended;
    // The family's own keys of one channel in a reply, after the common ones.
    void (*writeExtended)(Serial *serial, const void *record);
    // Applies the working configuration's settings to the family's driver; 0 on
    // failure.
    int (*reinit)(LoggerConfig *config);
} ChannelFamilyMessages;

// The first two fields of a family's ChannelFamilyMessages: {
// CHANNEL_FAMILY_MESSAGES_INFO(ChannelFamily_Analog), ...}. Taken at compile
// time, so the info table takes no room in the image.
#define CHANNEL_FAMILY_MESSAGES_INFO(id) \
    kChannelFamilyInfo[id].name, kChannelFamilyInfo[id].capacity

// {"get<Family>Cfg":null|ID}: every channel for null or no value, channel ID for
// a number (a bad parameter outside the capacity), channel 0 otherwise.
int channel_family_get_config(Serial *serial, const jsmntok_t *json,
                              const ChannelFamilyMessages *family);
// {"set<Family>Cfg":{"ID":{<keys>},...}}: the channels named, a bad parameter
// for one outside the capacity; then the driver takes the settings.
int channel_family_set_config(const jsmntok_t *json, const ChannelFamilyMessages *family);
