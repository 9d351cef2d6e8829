#include <string.h>

#include <set>
#include <vector>

#include "LED.h"
#include "configStore.h"
#include "connectivityTask.h"
#include "fileWriter.h"
#include "led_board.h"
#include "loggerTaskEx.h"
#include "sampleRing.h"
#include "sampling_fixture.h"

// The logger task driven tick by tick, with its two queues and consumers that
// the test plays.
class LoggerTaskTest : public SamplingTest {
  protected:
    void SetUp() override {
        SamplingTest::SetUp();
        g_sampleRecordQueue = xQueueCreate(SAMPLE_RECORD_QUEUE_SIZE, sizeof(LoggerMessage *));
        startConnectivityTask(4);
        ASSERT_NE(nullptr, g_sampleQueue);
        led_board_reset();
        LED_init();
        logger_task_init();
    }
    void TearDown() override {
        // Release the ring's slot arrays.
        for (LoggerMessage &m : g_sampleRecordMsgBuffer)
            vPortFree(m.channelSamples);
        g_sampleRecordQueue = nullptr;
        g_sampleQueue = nullptr;
    }
    void tick(int n = 1, bool drainWriter = true, bool drainTelemetry = true) {
        for (int i = 0; i < n; i++) {
            kernel_double().ticks++;
            logger_task_tick();
            if (drainWriter)
                drain(g_sampleRecordQueue, &writer);
            if (drainTelemetry)
                drain(g_sampleQueue, &telemetry);
        }
    }
    struct Seen {
        LoggerMessageType type;
        size_t count;
        size_t populated;
        uint32_t tick;  // logger tick of the record
    };
    void drain(xQueueHandle q, std::vector<Seen> *seen) {
        LoggerMessage *m = nullptr;
        while (xQueueReceive(q, &m, 0) == pdTRUE) {
            size_t populated = 0;
            for (size_t i = 0; i < m->sampleCount; i++)
                populated += m->channelSamples[i].populated;
            seen->push_back({m->type, m->sampleCount, populated, logger_current_ticks()});
        }
    }
    size_t samples_in(const std::vector<Seen> &seen) {
        size_t n = 0;
        for (const Seen &s : seen)
            n += s.type == LoggerMessageType_Sample;
        return n;
    }
    std::vector<Seen> writer, telemetry;
};

TEST_F(LoggerTaskTest, FirstTickBuildsAndReportsTheRates) {
    tick();
    EXPECT_EQ("timebase/logging/telemetry sample rate: 50/25/25\r\n", take_log());
    EXPECT_EQ(8, logger_logging_rate());
    EXPECT_EQ(4, logger_timebase_rate());
    EXPECT_EQ(8, logger_telemetry_rate());
    EXPECT_EQ(0u, logger_current_ticks());
    EXPECT_EQ(0, g_configChanged);
}

TEST_F(LoggerTaskTest, CellularLinkLimitsTelemetryToTenHertz) {
    config()->ConnectivityConfigs.cellularConfig.cellEnabled = 1;
    tick();
    EXPECT_EQ("timebase/logging/telemetry sample rate: 50/25/10\r\n", take_log());
}

TEST_F(LoggerTaskTest, FactoryLoggingGivesThirtyRecordsOfTwentyTwoASecond) {
    startLogging();
    tick();  // tick 0 after the build: start message, then a record with every channel
    ASSERT_EQ(2u, writer.size());
    EXPECT_EQ(LoggerMessageType_Start, writer[0].type);
    EXPECT_EQ(LoggerMessageType_Sample, writer[1].type);
    EXPECT_EQ(22u, writer[1].populated);
    EXPECT_TRUE(logging_is_active());
    writer.clear();
    tick(200);
    EXPECT_EQ(30u, samples_in(writer));
    for (const Seen &s : writer)
        EXPECT_EQ(22u, s.count);
    EXPECT_EQ(LOGGING_STATUS_WRITING, logging_get_status());
    EXPECT_NE(0, logging_active_time());
}

TEST_F(LoggerTaskTest, StopSendsTheStopMessageAndNotTheTicksRecord) {
    startLogging();
    tick(8);  // ticks 0..7; tick 8 falls due next
    writer.clear();
    telemetry.clear();
    stopLogging();
    tick();  // tick 8: a record is made, but not logged
    ASSERT_EQ(1u, writer.size());
    EXPECT_EQ(LoggerMessageType_Stop, writer[0].type);
    EXPECT_EQ(LOGGING_STATUS_IDLE, logging_get_status());
    EXPECT_FALSE(logging_is_active());
    EXPECT_EQ(0, logging_active_time());
    // Background streaming (factory 1) still takes the record.
    ASSERT_EQ(2u, telemetry.size());
    EXPECT_EQ(LoggerMessageType_Stop, telemetry[0].type);
    EXPECT_EQ(LoggerMessageType_Sample, telemetry[1].type);
    EXPECT_NE(std::string::npos, take_log().find("Logging started\r\nLogging stopped\r\n"));
}

// An acknowledged start is a session, however soon its stop comes: a start and
// a stop between two ticks give a session of one tick, and one that ends before
// its first due tick still has a record of every channel.
TEST_F(LoggerTaskTest, StartAndStopWithinOneTickGiveASessionWithARecord) {
    tick();
    startLogging();
    stopLogging();
    tick(10);
    ASSERT_EQ(3u, writer.size());
    EXPECT_EQ(LoggerMessageType_Start, writer[0].type);
    EXPECT_EQ(LoggerMessageType_Sample, writer[1].type);
    EXPECT_EQ(22u, writer[1].populated);
    EXPECT_EQ(LoggerMessageType_Stop, writer[2].type);
    EXPECT_FALSE(logging_is_active());
}

TEST_F(LoggerTaskTest, BackgroundStreamingDecidesTelemetryWhileIdle) {
    config()->ConnectivityConfigs.telemetryConfig.backgroundStreaming = 0;
    tick(201);
    EXPECT_TRUE(telemetry.empty());
    EXPECT_TRUE(writer.empty());
    config()->ConnectivityConfigs.telemetryConfig.backgroundStreaming = 1;
    configChanged();
    tick(201);  // tick 0 of the new build, then one second
    EXPECT_EQ(31u, samples_in(telemetry));
    EXPECT_TRUE(writer.empty());
}

TEST_F(LoggerTaskTest, TelemetryRateCapsRecordsAndOddTicksStillGo) {
    // A 100 Hz channel with the 50 Hz link limit: telemetry takes the records on
    // multiples of 4 only.
    disable_all();
    config()->TimeConfigs[0].cfg.sampleRate = 200;
    config()->ADCConfigs[0].cfg.sampleRate = 2;
    tick();
    EXPECT_EQ(2, logger_logging_rate());
    EXPECT_EQ(4, logger_telemetry_rate());
    telemetry.clear();
    tick(200);
    // Records at every 2nd tick; telemetry takes those on multiples of 4.
    EXPECT_EQ(50u, samples_in(telemetry));
}

TEST_F(LoggerTaskTest, ConfigChangeWhileLoggingMakesEveryChannelDue) {
    startLogging();
    tick(13);
    writer.clear();
    configChanged();
    tick();
    ASSERT_EQ(1u, writer.size());
    EXPECT_EQ(22u, writer[0].populated);
    EXPECT_EQ(0u, logger_current_ticks());
    EXPECT_TRUE(logging_is_active());  // logging goes on
}

TEST_F(LoggerTaskTest, OnlyTimeChannelsLogEveryRecord) {
    disable_all();
    config()->TimeConfigs[0].cfg.sampleRate = 200;
    config()->TimeConfigs[1].cfg.sampleRate = 200;
    startLogging();
    tick();
    EXPECT_EQ(0, logger_logging_rate());
    writer.clear();
    tick(400);
    EXPECT_EQ(2u, samples_in(writer));
}

TEST_F(LoggerTaskTest, FullWriterQueueReportsAnErrorUntilTheNextHandOver) {
    startLogging();
    tick();
    // Fill the writer's queue behind the logger's back.
    LoggerMessage *dummy = (LoggerMessage *)&g_loggerStopMessage;
    while (xQueueSend(g_sampleRecordQueue, &dummy, 0) == pdTRUE) {
    }
    tick(8, false);
    EXPECT_EQ(LOGGING_STATUS_ERROR_WRITING, logging_get_status());
    EXPECT_EQ(1, led_board_state(3));
    drain(g_sampleRecordQueue, &writer);
    tick(8);
    EXPECT_EQ(LOGGING_STATUS_WRITING, logging_get_status());
    EXPECT_EQ(1, led_board_state(3));  // only a logging start puts it out
}

// Rates changed while logging: every record follows the rates of its layout, from
// every slot on every tick (all at 200 Hz) to a mix and back, each record's
// populated slots those due on its tick.
TEST_F(LoggerTaskTest, RecordsFollowRateChangesWhileLogging) {
    set_every_channel_rate(config(), 1);
    startLogging();
    tick();
    const size_t all = get_enabled_channel_count(config());
    struct Phase {
        const char *name;
        void (*change)(LoggerConfig *c);
        // slots populated on a tick: all of them, less those not due
        size_t (*populated)(size_t all, uint32_t tick);
    };
    const Phase phases[] = {
        {"every channel at 200 Hz", [](LoggerConfig *) {}, [](size_t n, uint32_t) { return n; }},
        {"analog at 10 Hz",
         [](LoggerConfig *c) {
             for (auto &a : c->ADCConfigs)
                 a.cfg.sampleRate = 20;
         },
         [](size_t n, uint32_t t) { return t % 20 == 0 ? n : n - 8; }},
        {"analog at 10 Hz, accelerometer at 50 Hz",
         [](LoggerConfig *c) {
             for (auto &i : c->ImuConfigs)
                 i.cfg.sampleRate = 4;
         },
         [](size_t n, uint32_t t) { return n - (t % 20 == 0 ? 0 : 8) - (t % 4 == 0 ? 0 : 4); }},
        {"back to 200 Hz", [](LoggerConfig *c) { set_input_output_rates(c, 1); },
         [](size_t n, uint32_t) { return n; }},
    };
    for (const Phase &phase : phases) {
        SCOPED_TRACE(phase.name);
        phase.change(config());
        configChanged();
        writer.clear();
        tick(120);
        ASSERT_EQ(120u, samples_in(writer));
        for (const Seen &s : writer) {
            if (s.type != LoggerMessageType_Sample)
                continue;
            EXPECT_EQ(all, s.count);
            EXPECT_EQ(phase.populated(all, s.tick), s.populated) << "tick " << s.tick;
        }
    }
}

TEST_F(LoggerTaskTest, ASlowWriterNeverSeesARefilledRecord) {
    startLogging();
    tick();
    drain(g_sampleRecordQueue, &writer);
    // The writer stops reading for three seconds.
    std::vector<std::pair<LoggerMessage *, int32_t>> handed;
    for (int i = 0; i < 600; i++) {
        kernel_double().ticks++;
        const size_t before = uxQueueMessagesWaiting(g_sampleRecordQueue);
        logger_task_tick();
        drain(g_sampleQueue, &telemetry);
        if (uxQueueMessagesWaiting(g_sampleRecordQueue) > before) {
            handed.push_back({&g_sampleRecordMsgBuffer[(sample_ring_position() + 9) % 10],
                              (int32_t)kernel_double().ticks * 5});
        }
    }
    // Nine records wait in the queue and one is counted as in use by the writer:
    // the ring has ten.
    ASSERT_EQ(9u, handed.size());
    EXPECT_EQ(LOGGING_STATUS_ERROR_WRITING, logging_get_status());
    std::set<LoggerMessage *> distinct;
    for (auto &[record, uptime] : handed) {
        distinct.insert(record);
        EXPECT_EQ(uptime, record->channelSamples[0].valueInt) << "record refilled while queued";
    }
    EXPECT_EQ(9u, distinct.size());
    // The writer catches up; records flow again.
    drain(g_sampleRecordQueue, &writer);
    writer.clear();
    tick(200);
    EXPECT_EQ(30u, samples_in(writer));
}

TEST_F(LoggerTaskTest, TelemetryNobodyReadsDoesNotStopLogging) {
    // No connectivity task: the telemetry queue fills and stays full.
    startLogging();
    tick(2001, true, false);
    EXPECT_EQ(301u, samples_in(writer));
    EXPECT_EQ(10u, uxQueueMessagesWaiting(g_sampleQueue));
}

TEST_F(LoggerTaskTest, RebuildNeverReleasesAHeldRecord) {
    startLogging();
    tick();
    drain(g_sampleRecordQueue, &writer);
    tick(40, false);  // records wait in the writer's queue
    const size_t waiting = uxQueueMessagesWaiting(g_sampleRecordQueue);
    ASSERT_GT(waiting, 3u);
    config()->ADCConfigs[7].cfg.sampleRate = 0;  // 21 channels
    configChanged();
    tick(1, false);
    // The queued records keep their old layout intact (the sanitizer checks the reads).
    std::vector<Seen> late;
    drain(g_sampleRecordQueue, &late);
    ASSERT_EQ(waiting + 1, late.size());
    for (size_t i = 0; i < waiting; i++)
        EXPECT_EQ(22u, late[i].count);
    EXPECT_EQ(21u, late.back().count);
    writer.clear();
    tick(200);
    for (const Seen &s : writer)
        EXPECT_EQ(21u, s.count);
    EXPECT_EQ(30u, samples_in(writer));
}

// Both consumers take their records at uneven paces, with stalls, for long
// enough that the hand-over history wraps many times: each record arrives intact
// and in order (slot 0 holds the uptime it was filled at), and the record a
// consumer took last stays intact until it takes the next one.
TEST_F(LoggerTaskTest, UnevenConsumersNeverSeeARefilledRecord) {
    config()->ConnectivityConfigs.telemetryConfig.backgroundStreaming = 1;
    startLogging();
    struct Consumer {
        xQueueHandle *queue;
        const LoggerMessage *inUse = nullptr;
        int32_t inUseUptime = 0;
        int32_t lastUptime = -1;
        size_t taken = 0;
    };
    Consumer consumers[2] = {{&g_sampleRecordQueue}, {&g_sampleQueue}};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int t = 0; t < 6000; t++) {
        kernel_double().ticks++;
        logger_task_tick();
        for (int k = 0; k < 2; k++) {
            Consumer &c = consumers[k];
            // Stalls of 100 (writer) and 60 ticks (telemetry) now and then, at other
            // times; otherwise 0 to 2 a tick.
            const bool stalled = (t / 150 + k) % 4 == 3 && t % 150 < (int)(100 - 40 * k);
            const uint32_t takes = stalled ? 0 : next(3);
            for (uint32_t n = 0; n < takes; n++) {
                if (c.inUse != nullptr) {
                    ASSERT_EQ(c.inUseUptime, c.inUse->channelSamples[0].valueInt)
                        << "consumer " << k << ": the record in use was refilled at tick " << t;
                }
                LoggerMessage *m = nullptr;
                if (xQueueReceive(*c.queue, &m, 0) != pdTRUE) {
                    break;
                }
                c.inUse = nullptr;
                if (m->type != LoggerMessageType_Sample) {
                    continue;
                }
                const int32_t uptime = m->channelSamples[0].valueInt;
                ASSERT_GT(uptime, c.lastUptime) << "consumer " << k << " at tick " << t;
                c.lastUptime = uptime;
                c.inUse = m;
                c.inUseUptime = uptime;
                c.taken++;
            }
        }
    }
    EXPECT_GT(consumers[0].taken, 500u);
    EXPECT_GT(consumers[1].taken, 500u);
}

TEST_F(LoggerTaskTest, RecordsWithoutMemoryAreSkippedNotFatal) {
    tick();
    // No memory for the slot arrays at the next rebuild.
    kernel_double().heapFails = true;
    configChanged();
    tick(10);
    kernel_double().heapFails = false;
    startLogging();
    tick(200);
    EXPECT_EQ(30u, samples_in(writer));
}

TEST_F(LoggerTaskTest, BackgroundSamplingRunsEveryFourthTick) {
    const uint32_t before = adc_board_conversions();
    tick(41);  // the first tick restarts the count at 0
    EXPECT_EQ(before + 10, adc_board_conversions());
}
