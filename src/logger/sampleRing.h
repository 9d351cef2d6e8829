// The logger task's ring of sample records and the bookkeeping that keeps every
// handed-over record intact until its consumers are done with it.
//
// How a record stays valid (consumers that fall behind, rebuilds while records are
// held): for each consumer queue the ring remembers, in order, the references it
// handed over. A consumer takes references one at a time and in order, so of those
// references the last `waiting` ones (uxQueueMessagesWaiting) are still queued and
// the one before them may be in use by the consumer right now; every older one is
// done with. A record referenced by one of those is held: it is neither refilled
// nor rebuilt. The logger fills the next record of the ring that is not held.
//  - A consumer that falls behind: records it still holds are skipped. Telemetry is
//    lossy, so when every record is held the oldest telemetry references still
//    queued are withdrawn from its queue (newest data wins). The log writer's
//    references are never withdrawn: when the writer holds every record, the tick's
//    record is lost for the file (reported like a full writer queue).
//  - A configuration change: every record not held is rebuilt at once; a held record
//    keeps its old, consistent slot array until it is free, and is rebuilt then,
//    before it is filled again. A slot array is never released while held.
//  - A record whose slot array could not be allocated is retried at its next use and
//    skipped meanwhile, so one failed allocation does not stop sampling.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel.h"
#include "loggerConfig.h"
#include "sampleRecord.h"

#define SAMPLE_RING_HISTORY 32

// One consumer queue of the logger task.
typedef struct {
    xQueueHandle *queue;  // where the queue's handle lives (it may be created later)
    bool withdrawable;    // true: its oldest queued references may be withdrawn
    // Handed-over references, oldest first: sentCount of them from sent[sentFirst]
    // on, wrapping round the end.
    const LoggerMessage *sent[SAMPLE_RING_HISTORY];
    size_t sentFirst;
    size_t sentCount;
} SampleRingConsumer;

enum {
    SAMPLE_RING_CONSUMER_WRITER = 0,
    SAMPLE_RING_CONSUMER_TELEMETRY = 1,
    SAMPLE_RING_CONSUMERS = 2,
};

extern LoggerMessage g_sampleRecordMsgBuffer[LOGGER_MESSAGE_BUFFER_SIZE];

// Forgets every record (no slot arrays; nothing is released) and every hand-over.
// `writerQueue` and `telemetryQueue` point at the two queues' handle variables.
void sample_ring_init(xQueueHandle *writerQueue, xQueueHandle *telemetryQueue);

// Follows a configuration change: returns the new channel count and rebuilds every
// record that is not held (the others when they become free).
size_t sample_ring_rebuild(LoggerConfig *config);

// The layout number of a record of the ring: it changes whenever the record is
// given slots of a new layout (never 0 for a record with slots); 0 for a message
// that is not a record of the ring.
uint32_t sample_ring_layout_of(const LoggerMessage *msg);

// The channel count of the current layout.
size_t sample_ring_channel_count(void);

// The fastest rate code of the current layout falling due on `tick` (what filling a
// record on that tick returns), 0 when nothing is due.
int sample_ring_due_rate(size_t tick);

// The record to fill on this tick: the first record from the ring position on that
// is free and has slots of the current layout. None when every record is held.
LoggerMessage *sample_ring_acquire(void);

// Fills `record` (just acquired) on `tick` as populate_sample_buffer does, from
// the slot schedule worked out when the layout was built; returns the fastest
// rate code taken, 0 when nothing was due.
int sample_ring_fill(LoggerMessage *record, uint32_t tick);

// Moves the ring position past `record` (a record that was filled and used).
void sample_ring_advance(const LoggerMessage *record);

// The ring position (0..9).
size_t sample_ring_position(void);

// Notes that `msg` was handed to consumer `consumer` (call after a successful send).
void sample_ring_note_sent(int consumer, const LoggerMessage *msg);

// True when a consumer may still be reading `msg` (a record of the ring).
bool sample_ring_is_held(const LoggerMessage *msg);
