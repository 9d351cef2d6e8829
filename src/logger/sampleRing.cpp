#include "sampleRing.h"

#include <string.h>

#include "channelFamilies.h"
#include "configStore.h"
#include "sampleRate.h"

LoggerMessage g_sampleRecordMsgBuffer[LOGGER_MESSAGE_BUFFER_SIZE];

namespace {

SampleRingConsumer g_consumers[SAMPLE_RING_CONSUMERS];
// Layout generation of each record and of the configuration.
uint32_t g_recordGeneration[LOGGER_MESSAGE_BUFFER_SIZE];
uint32_t g_generation = 0;
size_t g_channelCount = 0;
LoggerConfig *g_config = NULL;
size_t g_position = 0;
// The distinct rate codes of the current layout, fastest first.
int g_rateCodes[8];
size_t g_rateCodeCount = 0;
// Which slots of the current layout are taken on which tick, worked out from the
// first record built with it; valid while g_scheduleGeneration is g_generation.
SampleSchedule g_schedule;
uint32_t g_scheduleGeneration = 0;
bool g_scheduleValid = false;

static_assert((SAMPLE_RING_HISTORY & (SAMPLE_RING_HISTORY - 1)) == 0,
              "the history wraps by a mask");

// The n-th reference of a consumer's history (0: the oldest).
const LoggerMessage *&sent_at(SampleRingConsumer *consumer, size_t n) {
    return consumer->sent[(consumer->sentFirst + n) & (SAMPLE_RING_HISTORY - 1)];
}

// Drops the references a consumer is done with: all but the last waiting + 1.
void refresh(SampleRingConsumer *consumer) {
    if (consumer->sentCount == 0) {
        return;
    }
    size_t keep = 0;
    if (consumer->queue != NULL && *consumer->queue != NULL) {
        keep = (size_t)uxQueueMessagesWaiting(*consumer->queue) + 1;
    }
    if (keep >= consumer->sentCount) {
        return;
    }
    const size_t drop = consumer->sentCount - keep;
    consumer->sentFirst = (consumer->sentFirst + drop) & (SAMPLE_RING_HISTORY - 1);
    consumer->sentCount = keep;
}

bool held_by(const SampleRingConsumer *consumer, const LoggerMessage *msg) {
    size_t at = consumer->sentFirst;
    for (size_t i = 0; i < consumer->sentCount; i++) {
        if (consumer->sent[at] == msg) {
            return true;
        }
        at = (at + 1) & (SAMPLE_RING_HISTORY - 1);
    }
    return false;
}

// Takes the oldest queued reference out of a withdrawable consumer's queue.
bool withdraw_oldest(SampleRingConsumer *consumer) {
    if (!consumer->withdrawable || consumer->queue == NULL || *consumer->queue == NULL) {
        return false;
    }
    const size_t waiting = (size_t)uxQueueMessagesWaiting(*consumer->queue);
    LoggerMessage *oldest = NULL;
    if (waiting == 0 || xQueueReceive(*consumer->queue, &oldest, 0) != pdTRUE) {
        return false;
    }
    // The queued references are the last `waiting` of the history; the first of
    // them is the one just withdrawn.
    if (waiting <= consumer->sentCount) {
        for (size_t n = consumer->sentCount - waiting; n + 1 < consumer->sentCount; n++) {
            sent_at(consumer, n) = sent_at(consumer, n + 1);
        }
        consumer->sentCount--;
    }
    return true;
}

void add_rate_code(int code) {
    if (code == SAMPLE_DISABLED) {
        return;
    }
    for (size_t i = 0; i < g_rateCodeCount; i++) {
        if (g_rateCodes[i] == code) {
            return;
        }
    }
    if (g_rateCodeCount < sizeof(g_rateCodes) / sizeof(g_rateCodes[0])) {
        g_rateCodes[g_rateCodeCount++] = code;
    }
}

// The rate codes of the channels a record of `config` holds, in record order.
void collect_rate_codes(const LoggerConfig *config) {
    g_rateCodeCount = 0;
    for (const ChannelFamily &family : kChannelFamilies) {
        const size_t channels = family.count(config);
        for (size_t i = 0; i < channels; i++) {
            const ChannelConfig *cfg = channel_family_channel(&family, config, i);
            if (cfg != NULL) {
                add_rate_code(cfg->sampleRate);
            }
        }
    }
}

// Whether the record already has the slots of the current layout, as a sample
// record: it needs no rebuild.
bool record_current(size_t index) {
    const LoggerMessage *record = &g_sampleRecordMsgBuffer[index];
    return g_recordGeneration[index] == g_generation && record->channelSamples != NULL &&
           record->type == LoggerMessageType_Sample;
}

// Gives a free record the slots of the current layout. False when it has none.
bool rebuild_record(size_t index) {
    LoggerMessage *record = &g_sampleRecordMsgBuffer[index];
    record->type = LoggerMessageType_Sample;
    if (g_recordGeneration[index] != g_generation || record->channelSamples == NULL) {
        if (record->channelSamples != NULL) {
            vPortFree(record->channelSamples);
            record->channelSamples = NULL;
        }
        record->sampleCount = 0;
        if (g_config != NULL) {
            ChannelSample *samples = create_channel_sample_buffer(g_config, g_channelCount);
            if (samples != NULL) {
                init_channel_sample_buffer(g_config, samples, g_channelCount);
                if (!g_scheduleValid || g_scheduleGeneration != g_generation) {
                    g_scheduleValid = sample_schedule_build(&g_schedule, samples, g_channelCount);
                    g_scheduleGeneration = g_generation;
                }
            }
            record->channelSamples = samples;
        }
        g_recordGeneration[index] = g_generation;
    }
    return record->channelSamples != NULL;
}

}  // namespace

void sample_ring_init(xQueueHandle *writerQueue, xQueueHandle *telemetryQueue) {
    memset(g_sampleRecordMsgBuffer, 0, sizeof(g_sampleRecordMsgBuffer));
    memset(g_consumers, 0, sizeof(g_consumers));
    memset(g_recordGeneration, 0, sizeof(g_recordGeneration));
    g_consumers[SAMPLE_RING_CONSUMER_WRITER].queue = writerQueue;
    g_consumers[SAMPLE_RING_CONSUMER_WRITER].withdrawable = false;
    g_consumers[SAMPLE_RING_CONSUMER_TELEMETRY].queue = telemetryQueue;
    g_consumers[SAMPLE_RING_CONSUMER_TELEMETRY].withdrawable = true;
    g_generation = 0;
    g_channelCount = 0;
    g_config = NULL;
    g_position = 0;
    g_rateCodeCount = 0;
    g_scheduleValid = false;
    g_scheduleGeneration = 0;
}

size_t sample_ring_rebuild(LoggerConfig *config) {
    g_config = config;
    g_channelCount = get_enabled_channel_count(config);
    collect_rate_codes(config);
    g_generation++;
    for (size_t i = 0; i < LOGGER_MESSAGE_BUFFER_SIZE; i++) {
        if (!sample_ring_is_held(&g_sampleRecordMsgBuffer[i])) {
            rebuild_record(i);
        }
    }
    return g_channelCount;
}

uint32_t sample_ring_layout_of(const LoggerMessage *msg) {
    const uintptr_t first = (uintptr_t)g_sampleRecordMsgBuffer;
    const uintptr_t at = (uintptr_t)msg;
    if (at < first || at >= first + sizeof(g_sampleRecordMsgBuffer)) {
        return 0;
    }
    return g_recordGeneration[(at - first) / sizeof(LoggerMessage)];
}

size_t sample_ring_channel_count(void) {
    return g_channelCount;
}

int sample_ring_due_rate(size_t tick) {
    int highest = SAMPLE_DISABLED;
    for (size_t i = 0; i < g_rateCodeCount; i++) {
        if (tick % (size_t)g_rateCodes[i] == 0) {
            highest = getHigherSampleRate(g_rateCodes[i], highest);
        }
    }
    return highest;
}

int sample_ring_fill(LoggerMessage *record, uint32_t tick) {
    const size_t index = (size_t)(record - g_sampleRecordMsgBuffer);
    if (index < LOGGER_MESSAGE_BUFFER_SIZE && g_recordGeneration[index] == g_generation &&
        g_scheduleValid && g_scheduleGeneration == g_generation &&
        g_schedule.count == g_channelCount) {
        return sample_schedule_fill(&g_schedule, record, tick);
    }
    return populate_sample_buffer(record, g_channelCount, tick);
}

namespace {

// Held by a consumer as of its last refresh. A view older than the queues can
// only count more records held than are, never fewer.
bool held_as_refreshed(const LoggerMessage *msg) {
    for (const SampleRingConsumer &consumer : g_consumers) {
        if (held_by(&consumer, msg)) {
            return true;
        }
    }
    return false;
}

void refresh_all(void) {
    for (SampleRingConsumer &consumer : g_consumers) {
        refresh(&consumer);
    }
}

}  // namespace

bool sample_ring_is_held(const LoggerMessage *msg) {
    refresh_all();
    return held_as_refreshed(msg);
}

LoggerMessage *sample_ring_acquire(void) {
    if (g_channelCount == 0) {
        return NULL;
    }
    for (;;) {
        // The consumers' queues are looked at once a pass over the ring.
        refresh_all();
        size_t index = g_position < LOGGER_MESSAGE_BUFFER_SIZE ? g_position : 0;
        for (size_t n = 0; n < LOGGER_MESSAGE_BUFFER_SIZE; n++) {
            LoggerMessage *record = &g_sampleRecordMsgBuffer[index];
            if (!held_as_refreshed(record) && (record_current(index) || rebuild_record(index))) {
                g_position = index;
                return record;
            }
            index = index + 1 == LOGGER_MESSAGE_BUFFER_SIZE ? 0 : index + 1;
        }
        // Every record is held (or has no slots): make room by withdrawing the
        // oldest telemetry reference, if any, and look again.
        bool withdrew = false;
        for (SampleRingConsumer &consumer : g_consumers) {
            if (withdraw_oldest(&consumer)) {
                withdrew = true;
                break;
            }
        }
        if (!withdrew) {
            return NULL;
        }
    }
}

void sample_ring_advance(const LoggerMessage *record) {
    const size_t index = (size_t)(record - g_sampleRecordMsgBuffer);
    if (index < LOGGER_MESSAGE_BUFFER_SIZE) {
        g_position = index + 1 == LOGGER_MESSAGE_BUFFER_SIZE ? 0 : index + 1;
    }
}

size_t sample_ring_position(void) {
    return g_position;
}

void sample_ring_note_sent(int consumer, const LoggerMessage *msg) {
    if (consumer < 0 || consumer >= SAMPLE_RING_CONSUMERS) {
        return;
    }
    SampleRingConsumer *c = &g_consumers[consumer];
    if (c->sentCount == SAMPLE_RING_HISTORY) {
        refresh(c);
    }
    if (c->sentCount == SAMPLE_RING_HISTORY) {
        // Cannot happen with queues shorter than the history; keep the newest.
        c->sentFirst = (c->sentFirst + 1) & (SAMPLE_RING_HISTORY - 1);
        c->sentCount--;
    }
    sent_at(c, c->sentCount) = msg;
    c->sentCount++;
}
