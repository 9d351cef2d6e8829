/*
 * Exercises the table of virtual channels, from creation and lookup to a channel's slot in a
 * sample record. Tests build a config with vchan(), pass it to create_virtual_channel() and use
 * the returned index to reach the value and the stored config. Indexes are expected to count up
 * from 0, so a test needs an empty table when it starts.
 */
#include <string.h>

#include "configStore.h"
#include "loggerTaskEx.h"
#include "sampleRecord.h"
#include "sampling_fixture.h"
#include "virtual_channel.h"

static ChannelConfig vchan(const char *label, uint16_t rate) {
    ChannelConfig c;
    memset(&c, 0, sizeof c);
    // Stops one byte short of the field, so the zero left by memset ends the label.
    const size_t n = strnlen(label, sizeof c.label - 1);
    memcpy(c.label, label, n);
    strcpy(c.units, "u");
    c.sampleRate = rate;
    c.precision = 2;
    return c;
}

class VirtualChannelTest : public SamplingTest {};

TEST_F(VirtualChannelTest, SameLabelRedefinesAndResetsTheValue) {
    g_configChanged = 0;
    const int id = create_virtual_channel(vchan("Gear", 20));
    EXPECT_EQ(0, id);
    EXPECT_EQ(1, g_configChanged);
    set_virtual_channel_value(id, 3.0f);
    EXPECT_FLOAT_EQ(3.0f, get_virtual_channel_value(id));
    // A known label gets its old index back: the count stays 1, the rate becomes 40 and the value
    // falls from 3 to 0.
    EXPECT_EQ(id, create_virtual_channel(vchan("Gear", 40)));
    EXPECT_EQ(1u, get_virtual_channel_count());
    EXPECT_FLOAT_EQ(0.0f, get_virtual_channel_value(id));
    EXPECT_EQ(40, get_virtual_channel(id)->config.sampleRate);
    EXPECT_EQ(-1, find_virtual_channel("gear"));  // case-sensitive
    EXPECT_EQ(id, find_virtual_channel("Gear"));
}

TEST_F(VirtualChannelTest, TenAtMostButRedefiningStillWorks) {
    char label[16];
    for (int i = 0; i < MAX_VIRTUAL_CHANNELS; i++) {
        snprintf(label, sizeof label, "V%d", i);
        EXPECT_EQ(i, create_virtual_channel(vchan(label, 20)));
    }
    // Drops earlier log text, because the check below compares the whole log.
    take_log();
    EXPECT_EQ(-1, create_virtual_channel(vchan("Eleventh", 20)));
    EXPECT_EQ("vchan: limit exceeded\r\n", take_log());
    EXPECT_EQ(10u, get_virtual_channel_count());
    // V4 was the fifth label created, hence index 4; a full table refuses only new labels.
    EXPECT_EQ(4, create_virtual_channel(vchan("V4", 8)));
}

TEST_F(VirtualChannelTest, IdentifiersAtOrPastTheCountAreIgnored) {
    const int id = create_virtual_channel(vchan("Boost", 20));
    // With one channel, index 1 equals the count and is the first invalid one.
    set_virtual_channel_value(1, 5.0f);
    EXPECT_FLOAT_EQ(0.0f, get_virtual_channel_value(1));
    EXPECT_FLOAT_EQ(0.0f, get_virtual_channel_value(-1));
    EXPECT_EQ(nullptr, get_virtual_channel(1));
    EXPECT_NE(nullptr, get_virtual_channel(id));
    EXPECT_EQ(-1, find_virtual_channel(nullptr));
}

TEST_F(VirtualChannelTest, UnterminatedLabelIsCutToItsField) {
    ChannelConfig c = vchan("", 20);
    // Fills the whole field, leaving no terminator.
    memset(c.label, 'A', sizeof c.label);
    const int id = create_virtual_channel(c);
    EXPECT_EQ(11u, strlen(get_virtual_channel(id)->config.label));
}

TEST_F(VirtualChannelTest, JoinsRecordsAfterObd2AndBeforeGps) {
    // Rate 0 keeps this channel out of the record, yet it takes index 0, so Gear has index 1.
    create_virtual_channel(vchan("Off", 0));
    create_virtual_channel(vchan("Gear", 20));
    const size_t count = get_enabled_channel_count(config());
    ASSERT_EQ(23u, count);
    ChannelSample *samples = create_channel_sample_buffer(config(), count);
    ASSERT_NE(nullptr, samples);
    init_channel_sample_buffer(config(), samples, count);
    // Interval, Utc, Battery, 4 IMU, then the virtual channel, then Latitude.
    EXPECT_STREQ("Gear", samples[7].cfg->label);
    EXPECT_EQ(1u, samples[7].channelIndex);
    EXPECT_EQ(SampleData_Float, samples[7].sampleData);
    EXPECT_STREQ("Latitude", samples[8].cfg->label);
    // Set after the slots were initialised, so populating must fetch the current value through
    // channelIndex.
    set_virtual_channel_value(1, 4.0f);
    LoggerMessage msg = {LoggerMessageType_Sample, count, 0, samples};
    populate_sample_buffer(&msg, count, 0);
    EXPECT_FLOAT_EQ(4.0f, samples[7].valueFloat);
    vPortFree(samples);
}
