// The channel families: the one table of every kind of channel a sample record
// holds, in record order. The record's slots, the log file's columns and the
// stream's metadata follow this order; the sampler, the ring's rates, the logging
// rate, the channel count, the factory defaults, the loaded image's repair, the
// channel configuration messages and the capabilities all walk this table.
//
// Adding a family: its settings in src/config (a header and a field of
// LoggerConfig), its id, name and capacity in src/config/channelFamilyInfo.h,
// its module, its getter (channelGetters_<family>.cpp), and one row here
// (channelFamilies.cpp).
#pragma once

#include <stddef.h>

#include "channelFamilyInfo.h"
#include "loggerConfig.h"
#include "sampleRecord.h"

// How a record's slot reads a channel's value: the kind of getter (SampleData_Int,
// _Float: called with the channel's index within its family; _Int_Noarg,
// _Float_Noarg, _LongLong_Noarg: called with nothing) and the getter.
typedef struct {
    SampleData kind;
    union {
        IntGetter intGetter;
        FloatGetter floatGetter;
        IntGetterNoarg intGetterNoarg;
        FloatGetterNoarg floatGetterNoarg;
        LongLongGetterNoarg longLongGetterNoarg;
    };
} SlotGetter;

typedef struct {
    // The id, name and capacity of the family's row in kChannelFamilyInfo
    // (channelFamilyInfo.h).
    ChannelFamilyId id;
    const char *name;
    size_t capacity;
    // The channels in use: the capacity, the enabled PIDs for OBD-II (never past
    // the table), the defined virtual channels.
    size_t (*count)(const LoggerConfig *config);
    // The family's settings record of channel `i` (< capacity) in `config`
    // (ADCConfig, ImuConfig, ...: its channel settings come first), or NULL.
    void *(*settings)(LoggerConfig *config, size_t i);
    // The channel settings of channel `i`, or NULL.
    ChannelConfig *(*channel)(LoggerConfig *config, size_t i);
    // The getter a slot of channel `i` binds.
    SlotGetter (*getter)(size_t i);
    // Writes the family's factory defaults into `config`; NULL for a family kept
    // outside the configuration (virtual channels).
    void (*reset)(LoggerConfig *config);
    // Whether the family's rates set the logging rate (getHighestSampleRate).
    bool setsLoggingRate;
} ChannelFamily;

extern const ChannelFamily kChannelFamilies[CHANNEL_FAMILY_COUNT];

// The family with this id.
const ChannelFamily *channel_family(ChannelFamilyId id);
// The family with this name, or NULL.
const ChannelFamily *channel_family_named(const char *name);

// The channel settings of channel `i` of `family` in a configuration only read.
const ChannelConfig *channel_family_channel(const ChannelFamily *family, const LoggerConfig *config,
                                            size_t i);

// The fastest rate code of the families that set the logging rate (every family
// but time, OBD-II and virtual channels), or 0 when all are disabled.
int getHighestSampleRate(const LoggerConfig *config);

// Writes every family's factory defaults into `config`.
void channel_families_reset(LoggerConfig *config);
