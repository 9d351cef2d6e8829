// One channel's settings in the API messages, for every module whose messages
// carry channels: the reply's keys nm, ut, min, max, prec and sr, and a
// request's channel object applied to the settings; with the token walks they use.
#pragma once

#include "channelConfig.h"
#include "jsmn.h"
#include "serial.h"

// Writes "nm", "ut", "min", "max", "prec" and "sr" of `cfg`, followed by a comma
// when `more`.
void json_channelConfig(Serial *serial, const ChannelConfig *cfg, int more);

// Applies one channel object (the token of its value) to `cfg` with the common
// keys nm, ut, min, max, sr, prec; other keys go to `extended` with `record`.
// Returns the token after the whole object.
typedef const jsmntok_t *(*ExtendedFieldFn)(const jsmntok_t *valueTok, const char *name,
                                            const char *value, void *record);
const jsmntok_t *setChannelConfig(const jsmntok_t *cfgTok, ChannelConfig *cfg,
                                  ExtendedFieldFn extended, void *record);

// A token the tokenizer left unused (the end of what it filled).
bool jsmn_token_unused(const jsmntok_t *tok);
// The token after `tok` and everything nested in it. Keys count as children of
// their object and have none of their own.
const jsmntok_t *jsmn_token_after(const jsmntok_t *tok);
// A primitive or a string.
bool jsmn_token_is_scalar(const jsmntok_t *tok);
