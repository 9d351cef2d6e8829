/*
 * Checks how a record of channel samples is laid out from a configuration, which slots a given
 * tick fills, and that the prebuilt schedule agrees with the slot-by-slot pass. Most cases call
 * build(), which counts the enabled channels, allocates and binds that many slots and points msg
 * at them, then run populate_sample_buffer at a chosen tick. Bound slots point into the live
 * configuration, so a rate changed after binding affects the next pass. Rates are stored as tick
 * periods at 200 ticks a second: 20 is 10 Hz, 200 is 1 Hz.
 */
#include <string.h>

#include <string>
#include <vector>

#include "channelFamilies.h"
#include "configStore.h"
#include "sampleRate.h"
#include "sampleRecord.h"
#include "sampling_fixture.h"

class SampleRecordTest : public SamplingTest {
  protected:
    void TearDown() override { vPortFree(samples); }
    // The order matters: count, allocate that many slots, then bind them. If the allocation fails,
    // the count is still returned and samples is null, so labels() and populated() must not
    // follow. Call it once per test, because it overwrites samples without freeing the old buffer.
    size_t build() {
        count = get_enabled_channel_count(config());
        samples = create_channel_sample_buffer(config(), count);
        if (samples)
            init_channel_sample_buffer(config(), samples, count);
        msg = {LoggerMessageType_Sample, count, 0, samples};
        return count;
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < count; i++)
            out.push_back(samples[i].cfg->label);
        return out;
    }
    std::string populated() const {
        std::string out;
        for (size_t i = 0; i < count; i++)
            out += samples[i].populated ? '1' : '0';
        return out;
    }
    size_t count = 0;
    ChannelSample *samples = nullptr;
    LoggerMessage msg{};
};

// Values are streamed without names, so a reader matches them to channels by position alone; a
// changed order here changes the meaning of a record.
TEST_F(SampleRecordTest, FactoryRecordHasTwentyTwoSlotsInFamilyOrder) {
    ASSERT_EQ(22u, build());
    const std::vector<std::string> expected = {
        "Interval",   "Utc",      "Battery",     "AccelX",    "AccelY",   "AccelZ",
        "Yaw",        "Latitude", "Longitude",   "Speed",     "Distance", "Altitude",
        "GPSSats",    "GPSQual",  "GPSDOP",      "LapCount",  "LapTime",  "Sector",
        "SectorTime", "PredTime", "ElapsedTime", "CurrentLap"};
    EXPECT_EQ(expected, labels());
    EXPECT_EQ(SampleData_Int_Noarg, samples[0].sampleData);
    EXPECT_EQ(SampleData_LongLong_Noarg, samples[1].sampleData);
    EXPECT_EQ(SampleData_Float, samples[2].sampleData);
    // channelIndex counts within the channel's family, not within the record: Battery is slot 2
    // but analog input 7, and Yaw is slot 6 but IMU channel 3.
    EXPECT_EQ(7u, samples[2].channelIndex);
    EXPECT_EQ(get_analog_sample, samples[2].floatGetter);
    EXPECT_EQ(3u, samples[6].channelIndex);
    EXPECT_EQ(SampleData_Int_Noarg, samples[12].sampleData);    // satellites
    EXPECT_EQ(SampleData_Float_Noarg, samples[14].sampleData);  // DOP
    EXPECT_EQ(SampleData_Int_Noarg, samples[21].sampleData);    // current lap
}

TEST_F(SampleRecordTest, EveryFamilyTakesItsPlace) {
    LoggerConfig *c = config();
    c->TimerConfigs[2].cfg.sampleRate = 20;
    c->GPIOConfigs[0].cfg.sampleRate = 20;
    c->PWMConfigs[3].cfg.sampleRate = 20;
    c->ADCConfigs[0].cfg.sampleRate = 20;
    c->OBD2Configs.enabledPids = 2;
    c->OBD2Configs.pids[0].cfg.sampleRate = 20;
    c->OBD2Configs.pids[1].cfg.sampleRate = 0;
    // The factory's 22 slots gain five: one timer, GPIO, PWM and analog channel and the first OBD2
    // PID. The second PID lies within enabledPids, but its rate of 0 keeps it out.
    ASSERT_EQ(27u, build());
    const std::vector<std::string> l = labels();
    const std::vector<std::string> head(l.begin(), l.begin() + 13);
    EXPECT_EQ((std::vector<std::string>{"Interval", "Utc", "Analog1", "Battery", "AccelX", "AccelY",
                                        "AccelZ", "Yaw", "RPM3", "GPIO1", "PWM4", "OBD2 Pid 1",
                                        "Latitude"}),
              head);
    EXPECT_EQ(2u, samples[8].channelIndex);
    EXPECT_EQ(SampleData_Int, samples[9].sampleData);
    EXPECT_EQ(SampleData_Int, samples[11].sampleData);
}

// Building a record writes to the configuration it is given: flags cleared beforehand come back
// set.
TEST_F(SampleRecordTest, TimeChannelsAreForcedToAlwaysSampled) {
    config()->TimeConfigs[0].cfg.flags = 0;
    config()->TimeConfigs[1].cfg.flags = 0;
    build();
    EXPECT_EQ(CHANNEL_FLAG_ALWAYS_SAMPLE, config()->TimeConfigs[0].cfg.flags);
    EXPECT_EQ(CHANNEL_FLAG_ALWAYS_SAMPLE, config()->TimeConfigs[1].cfg.flags);
}

TEST_F(SampleRecordTest, OnlyTimeChannelsMakeARecordOnTheirOwnTicks) {
    disable_all();
    config()->TimeConfigs[0].cfg.sampleRate = 200;
    config()->TimeConfigs[1].cfg.sampleRate = 200;
    ASSERT_EQ(2u, build());
    EXPECT_EQ(0, populate_sample_buffer(&msg, count, 100));
    EXPECT_EQ("00", populated());
    // The tick argument decides what is due, while the kernel's own count supplies the uptime and
    // msg.ticks. At 5 ms a tick, 400 ticks give 2000 ms.
    kernel_double().ticks = 400;
    EXPECT_EQ(200, populate_sample_buffer(&msg, count, 200));
    EXPECT_EQ("11", populated());
    EXPECT_EQ(2000, samples[0].valueInt);  // uptime in ms
    EXPECT_EQ(400u, msg.ticks);
}

TEST_F(SampleRecordTest, FastestDueRateAndAlwaysSampledPass) {
    disable_all();
    config()->TimeConfigs[0].cfg.sampleRate = 200;
    config()->TimeConfigs[1].cfg.sampleRate = 200;
    config()->ADCConfigs[0].cfg.sampleRate = 4;
    config()->ADCConfigs[1].cfg.sampleRate = 20;
    ASSERT_EQ(4u, build());
    // 20 is a multiple of both 4 and 20, so both analog slots are due and the smaller period, 4,
    // is returned. The time channels, at period 200, are not due themselves; they are filled
    // because another slot is.
    EXPECT_EQ(4, populate_sample_buffer(&msg, count, 20));
    EXPECT_EQ("1111", populated());
    EXPECT_EQ(4, populate_sample_buffer(&msg, count, 8));
    EXPECT_EQ("1110", populated());
    // None of the periods divides 3, so the result is 0 and the marks of the previous pass are
    // cleared.
    EXPECT_EQ(0, populate_sample_buffer(&msg, count, 3));
    EXPECT_EQ("0000", populated());
    EXPECT_EQ(4, populate_sample_buffer(&msg, count, 0));  // tick 0 takes every slot
    EXPECT_EQ("1111", populated());
}

TEST_F(SampleRecordTest, ChannelDisabledAfterBindingIsNeverDue) {
    build();
    // The pass reads the rate through the slot's cfg, so the change counts without a rebuild. A
    // period of 0 cannot serve as a divisor; it means disabled and keeps the slot out even on tick
    // 0.
    config()->ADCConfigs[7].cfg.sampleRate = 0;  // no rebuild yet
    EXPECT_NE(0, populate_sample_buffer(&msg, count, 0));
    EXPECT_FALSE(samples[2].populated);
}

TEST_F(SampleRecordTest, UnknownKindStoresMinusOneAndWarns) {
    build();
    samples[3].sampleData = (SampleData)9;
    take_log();
    populate_channel_sample(&samples[3]);
    EXPECT_EQ(-1, samples[3].valueLongLong);
    EXPECT_EQ("populate channel sample: unknown sample type", take_log());
}

TEST_F(SampleRecordTest, NoSlotsForNothingOrNoMemory) {
    EXPECT_EQ(nullptr, create_channel_sample_buffer(config(), 0));
    kernel_double().heapFails = true;
    EXPECT_EQ(nullptr, create_channel_sample_buffer(config(), 22));
    LoggerMessage empty = {LoggerMessageType_Sample, 0, 0, nullptr};
    // The caller's count says 22 while the message has no slots; following the count would read
    // through a null pointer.
    EXPECT_EQ(0, populate_sample_buffer(&empty, 22, 0));
}

TEST_F(SampleRecordTest, BindingNeverRunsPastTheArray) {
    // A configuration changed between counting and binding: more channels than slots.
    ChannelSample *few = create_channel_sample_buffer(config(), 3);
    init_channel_sample_buffer(config(), few, 3);
    EXPECT_STREQ("Battery", few[2].cfg->label);
    vPortFree(few);
    // Fewer channels than slots: the extra slots stay unbound and never due.
    ChannelSample *many = create_channel_sample_buffer(config(), 24);
    init_channel_sample_buffer(config(), many, 24);
    EXPECT_EQ(nullptr, many[23].cfg);
    LoggerMessage m = {LoggerMessageType_Sample, 24, 0, many};
    // On tick 0 each enabled slot is due, so slot 23 stays out only because it has no cfg, which
    // must be noticed before a rate is read.
    EXPECT_NE(0, populate_sample_buffer(&m, 24, 0));
    EXPECT_FALSE(many[23].populated);
    vPortFree(many);
}

// The schedule worked out when a layout is built takes the same slots, values
// and rate as the per-slot pass, tick after tick, for every kind of layout.
TEST_F(SampleRecordTest, ScheduleTakesWhatThePerSlotPassTakes) {
    struct Layout {
        const char *name;
        void (*configure)(LoggerConfig *c);
        size_t extraSlots;  // unbound slots past the enabled channels
    };
    const Layout layouts[] = {
        {"factory", [](LoggerConfig *) {}, 0},
        {"every channel at 200 Hz",
         [](LoggerConfig *c) {
             set_input_output_rates(c, 1);
             c->OBD2Configs.enabledPids = OBD2_CHANNELS;
             for (auto &p : c->OBD2Configs.pids)
                 p.cfg.sampleRate = 1;
         },
         0},
        {"mixed and damaged rate codes, one time channel off",
         [](LoggerConfig *c) {
             c->TimeConfigs[1].cfg.sampleRate = 0;
             c->TimeConfigs[0].cfg.sampleRate = 7;
             c->ADCConfigs[0].cfg.sampleRate = 3;
             c->ADCConfigs[1].cfg.sampleRate = 40;
             // The largest 16-bit period. Since 65535 x 65537 = 4294967295, it is due on the last
             // tick before the wrap and again on tick 0 right after it.
             c->ADCConfigs[2].cfg.sampleRate = 65535;
             c->TimerConfigs[0].cfg.sampleRate = 8;
             c->PWMConfigs[1].cfg.sampleRate = 2;
             c->OBD2Configs.enabledPids = 2;
             c->OBD2Configs.pids[0].cfg.sampleRate = 20;
             c->OBD2Configs.pids[1].cfg.sampleRate = 11;
         },
         0},
        {"only slow channels, slots left unbound", [](LoggerConfig *c) {
             for (auto &i : c->ImuConfigs)
                 i.cfg.sampleRate = 200;
             c->GPSConfigs.latitude.sampleRate = 40;
         },
         3},
        {"only the time channels (always sampled)",
         [](LoggerConfig *c) {
             set_every_channel_rate(c, 0);
             c->TimeConfigs[0].cfg.sampleRate = 20;
             c->TimeConfigs[1].cfg.sampleRate = 8;
         },
         0},
        {"one rate, no time channel",
         [](LoggerConfig *c) {
             set_every_channel_rate(c, 4);
             c->TimeConfigs[0].cfg.sampleRate = 0;
             c->TimeConfigs[1].cfg.sampleRate = 0;
         },
         0},
        {"two rates, one of them on a single channel",
         [](LoggerConfig *c) {
             set_every_channel_rate(c, 2);
             // Periods 2 and 5 coincide every 10 ticks. Tick 4 takes all but this channel, tick 5
             // takes this one and the always sampled time channels, and tick 10 takes all and
             // reports 2.
             c->LapConfigs.current_lap_cfg.sampleRate = 5;
         },
         0},
    };
    // From tick 0 on, and across the wrap of the 32-bit tick count.
    std::vector<uint32_t> ticks;
    for (uint32_t tick = 0; tick <= 400; tick++)
        ticks.push_back(tick);
    // Compares with != because the start is larger than the end. Periods that do not divide 2^32
    // have a short step at the wrap: 7 is due at 4294967292 and next at 0, four ticks later, so
    // counting on from the last due tick would go wrong.
    for (uint32_t tick = 0xFFFFFFFFu - 420; tick != 30; tick++)
        ticks.push_back(tick);
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        // Called by hand to put back the factory configuration, kernel and analog inputs, so no
        // layout inherits changes from the one before.
        SetUp();
        layout.configure(config());
        const size_t channels = get_enabled_channel_count(config());
        const size_t slots = channels + layout.extraSlots;
        ChannelSample *perSlot = create_channel_sample_buffer(config(), slots);
        ChannelSample *scheduled = create_channel_sample_buffer(config(), slots);
        init_channel_sample_buffer(config(), perSlot, slots);
        init_channel_sample_buffer(config(), scheduled, slots);
        SampleSchedule schedule;
        // Built after binding, because the schedule takes the rates from the bound slots.
        ASSERT_TRUE(sample_schedule_build(&schedule, scheduled, slots));
        LoggerMessage a = {LoggerMessageType_Sample, slots, 0, perSlot};
        LoggerMessage b = {LoggerMessageType_Sample, slots, 0, scheduled};
        for (const uint32_t tick : ticks) {
            kernel_double().ticks = 1000 + tick;
            adc_board_set_voltage(7, 10.0 + tick * 0.01);
            ASSERT_EQ(populate_sample_buffer(&a, slots, tick),
                      sample_schedule_fill(&schedule, &b, tick))
                << "tick " << tick;
            ASSERT_EQ(a.ticks, b.ticks);
            for (size_t i = 0; i < slots; i++) {
                ASSERT_EQ(perSlot[i].populated, scheduled[i].populated)
                    << "tick " << tick << " slot " << i;
                // Slots that were not taken are compared too: the schedule must leave in them what
                // the per-slot pass leaves.
                ASSERT_EQ(perSlot[i].valueLongLong, scheduled[i].valueLongLong)
                    << "tick " << tick << " slot " << i;
            }
        }
        vPortFree(perSlot);
        vPortFree(scheduled);
    }
}

TEST_F(SampleRecordTest, ScheduleRefusesMoreSlotsOrRatesThanItHolds) {
    SampleSchedule schedule;
    ChannelSample one[1] = {};
    // The array has one slot, so the oversized count has to be refused before the slots are read.
    EXPECT_FALSE(sample_schedule_build(&schedule, one, SAMPLE_RECORD_MAX_SLOTS + 1));
    EXPECT_EQ(0u, schedule.count);
    LoggerMessage m = {LoggerMessageType_Sample, 1, 0, one};
    EXPECT_EQ(0, sample_schedule_fill(&schedule, &m, 0));
    // A damaged configuration with more distinct rate codes than the schedule holds.
    std::vector<ChannelConfig> cfgs(SAMPLE_SCHEDULE_MAX_RATES + 1);
    std::vector<ChannelSample> slots(cfgs.size());
    for (size_t i = 0; i < cfgs.size(); i++) {
        cfgs[i] = {};
        cfgs[i].sampleRate = (uint16_t)(i + 1);
        slots[i] = {};
        slots[i].cfg = &cfgs[i];
    }
    EXPECT_TRUE(sample_schedule_build(&schedule, slots.data(), SAMPLE_SCHEDULE_MAX_RATES));
    // One distinct period too many. The failed build also empties the schedule that the line above
    // had just filled, so old rates cannot be used afterwards.
    EXPECT_FALSE(sample_schedule_build(&schedule, slots.data(), slots.size()));
    EXPECT_EQ(0u, schedule.count);
}

// The channel table's rows reach the configuration: every channel settings block
// of the stored families is reached exactly once, inside the record, by the row
// that owns it; a row's settings record starts with that channel's settings; and
// a record with every stored channel enabled has one slot per channel, each bound
// to the table's getter kind for it.
TEST_F(SampleRecordTest, ChannelTableCoversEveryStoredChannelOnce) {
    LoggerConfig *c = config();
    const uint8_t *base = reinterpret_cast<const uint8_t *>(c);
    // One counter for each ChannelConfig-sized stretch of the record. Separate blocks start at
    // least that size apart and so cannot share a counter; a count of 2 means the same or an
    // overlapping block.
    std::vector<int> reached(sizeof(LoggerConfig) / sizeof(ChannelConfig) + 1, 0);
    size_t stored = 0;
    for (const ChannelFamily &family : kChannelFamilies) {
        EXPECT_EQ(&family, channel_family(family.id));
        if (family.name != NULL) {
            EXPECT_EQ(&family, channel_family_named(family.name));
        }
        if (family.reset == NULL) {
            continue;  // kept outside the configuration
        }
        EXPECT_LE(family.count(c), family.capacity);
        EXPECT_EQ(nullptr, family.channel(c, family.capacity)) << "row " << family.id;
        for (size_t i = 0; i < family.capacity; i++) {
            ChannelConfig *cfg = family.channel(c, i);
            ASSERT_NE(nullptr, cfg) << "row " << family.id << " channel " << i;
            const size_t offset = (size_t)(reinterpret_cast<const uint8_t *>(cfg) - base);
            ASSERT_LE(offset + sizeof(ChannelConfig), sizeof(LoggerConfig));
            reached[offset / sizeof(ChannelConfig)]++;
            EXPECT_EQ(1, reached[offset / sizeof(ChannelConfig)])
                << "row " << family.id << " channel " << i << " reaches a channel twice";
            stored++;
        }
        // GPS and lap channels are named members of one block, such as GPSConfigs.latitude, so
        // they have no settings record per channel. Index 1 is compared rather than 0 because it
        // also proves the step from one record to the next.
        if (family.capacity > 0 && family.id != ChannelFamily_Gps &&
            family.id != ChannelFamily_Lap) {
            EXPECT_EQ(static_cast<void *>(family.channel(c, 1)), family.settings(c, 1));
        }
    }
    EXPECT_EQ(SAMPLE_RECORD_MAX_SLOTS - MAX_VIRTUAL_CHANNELS, stored);

    c->OBD2Configs.enabledPids = OBD2_CHANNELS;
    for (const ChannelFamily &family : kChannelFamilies) {
        for (size_t i = 0; family.reset != NULL && i < family.capacity; i++) {
            family.channel(c, i)->sampleRate = SAMPLE_10Hz;
        }
    }
    ASSERT_EQ(stored, build());
    // slot runs on across the rows, so table order must equal record order. Rows kept outside the
    // configuration must count 0 channels here, or the final total would exceed stored.
    size_t slot = 0;
    for (const ChannelFamily &family : kChannelFamilies) {
        for (size_t i = 0; i < family.count(c); i++, slot++) {
            EXPECT_EQ(family.channel(c, i), samples[slot].cfg);
            EXPECT_EQ(family.getter(i).kind, samples[slot].sampleData)
                << "row " << family.id << " channel " << i;
        }
    }
    EXPECT_EQ(stored, slot);
}
