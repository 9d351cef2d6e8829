/*
 * Keeps script-set channels in a fixed table where the index is the identifier and only the first
 * g_virtualChannelCount entries are valid. Creation looks the label up first, so a repeated label
 * reuses its slot; setter and getter then go by identifier, checked against that count. Entries
 * are not removed singly, so an identifier holds until the whole table is reset.
 */
#include "virtual_channel.h"

#include <string.h>

#include "loggerConfig.h"
#include "printk.h"

static VirtualChannel g_virtualChannels[MAX_VIRTUAL_CHANNELS];
static size_t g_virtualChannelCount = 0;

// A name too long to be stored does not match its own shortened form: the stored terminator meets
// a further character.
static bool same_label(const char *a, const char *b) {
    return strncmp(a, b, DEFAULT_LABEL_LENGTH) == 0;
}

int create_virtual_channel(const ChannelConfig chCfg) {
    ChannelConfig config = chCfg;
    // Keep the texts terminated whatever the creator passed.
    config.label[DEFAULT_LABEL_LENGTH - 1] = '\0';
    config.units[DEFAULT_UNITS_LENGTH - 1] = '\0';

    // Looked up after the cut above, so an overlong label finds the channel stored under its
    // shortened form.
    int id = find_virtual_channel(config.label);
    if (id < 0) {
        // Checked for new labels only; a full table still accepts redefinitions.
        if (g_virtualChannelCount >= MAX_VIRTUAL_CHANNELS) {
            printk(ERR, "vchan: limit exceeded\r\n");
            return -1;
        }
        id = (int)g_virtualChannelCount;
    }
    VirtualChannel *channel = &g_virtualChannels[id];
    channel->config = config;
    channel->currentValue = 0;
    if ((size_t)id == g_virtualChannelCount) {
        // Publish the new entry only once it is complete.
        g_virtualChannelCount = g_virtualChannelCount + 1;
    }
    configChanged();
    return id;
}

int find_virtual_channel(const char *channel_name) {
    if (channel_name == NULL) {
        return -1;
    }
    for (size_t id = 0; id < g_virtualChannelCount; id++) {
        if (same_label(g_virtualChannels[id].config.label, channel_name)) {
            return (int)id;
        }
    }
    return -1;
}

VirtualChannel *get_virtual_channel(size_t id) {
    return id < g_virtualChannelCount ? &g_virtualChannels[id] : NULL;
}

void set_virtual_channel_value(size_t id, float value) {
    if (id < g_virtualChannelCount) {
        g_virtualChannels[id].currentValue = value;
    }
}

float get_virtual_channel_value(int id) {
    if (id < 0 || (size_t)id >= g_virtualChannelCount) {
        return 0.0f;
    }
    return g_virtualChannels[id].currentValue;
}

size_t get_virtual_channel_count(void) {
    return g_virtualChannelCount;
}

void reset_virtual_channels(void) {
    memset(g_virtualChannels, 0, sizeof(g_virtualChannels));
    g_virtualChannelCount = 0;
}
