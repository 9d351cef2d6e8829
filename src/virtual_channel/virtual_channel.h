// Virtual channels: channels whose value the user script sets. Once created they
// are sampled, logged and streamed like hardware channels. They live in RAM only.
#pragma once

#include <stddef.h>

#include "channelConfig.h"
#include "channelFamilyInfo.h"  // MAX_VIRTUAL_CHANNELS

typedef struct {
    ChannelConfig config;
    float currentValue;
} VirtualChannel;

// Creates a channel, or redefines the one with exactly the same label (keeping its
// identifier). Either way its value becomes 0 and the sample records are rebuilt.
// Returns the identifier, or -1 (logged) when ten channels exist already.
int create_virtual_channel(const ChannelConfig chCfg);

// The identifier of the channel with exactly this label, or -1.
int find_virtual_channel(const char *channel_name);

// The channel, or none when `id` is not below the count.
VirtualChannel *get_virtual_channel(size_t id);

// Ignored when `id` is not below the count.
void set_virtual_channel_value(size_t id, float value);

// The value last set, 0 when `id` is not below the count. The sample records'
// getter.
float get_virtual_channel_value(int id);

size_t get_virtual_channel_count(void);

// Back to the empty table (as after a reset). For start-up and tests.
void reset_virtual_channels(void);
