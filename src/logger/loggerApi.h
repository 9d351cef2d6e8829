// JSON API messages of the logger: version and capabilities, logging start and
// stop, the diagnostic log, reset, and the sample stream (the sample record, the
// channel description and the logging markers shared with the telemetry link).
#pragma once

#include <stddef.h>

#include "channel_api.h"
#include "jsmn.h"
#include "loggerConfig.h"
#include "sampleRecord.h"
#include "serial.h"

// The presence bitmask of a sample record has at most this many 32-bit words;
// channels past 32 x this many are not sent.
#define SAMPLE_RECORD_MASK_WORDS 10
#define SAMPLE_RECORD_MAX_CHANNELS (32 * SAMPLE_RECORD_MASK_WORDS)

// {"s":{"t":tick,["meta":[...],]"d":[values...,mask...]}} without a line end.
void api_sendSampleRecord(Serial *serial, const ChannelSample *channelSamples, size_t channelCount,
                          unsigned int tick, int sendMeta);
// "meta":[{description},...] and a comma when `more`.
void writeSampleMeta(Serial *serial, const ChannelSample *channelSamples, size_t channelCount,
                     int more);
// {"logStart":1} and {"logEnd":1} without a line end.
void api_sendLogStart(Serial *serial);
void api_sendLogEnd(Serial *serial);

// Handlers (form of api_func).
int api_sampleData(Serial *serial, const jsmntok_t *json);       // s
int api_getMeta(Serial *serial, const jsmntok_t *json);          // getMeta
int api_getVersion(Serial *serial, const jsmntok_t *json);       // getVer
int api_getCapabilities(Serial *serial, const jsmntok_t *json);  // getCapabilities
int api_log(Serial *serial, const jsmntok_t *json);              // log
int api_systemReset(Serial *serial, const jsmntok_t *json);      // sysReset
