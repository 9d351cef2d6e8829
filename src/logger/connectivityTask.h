// The telemetry link's side of sampling: the sample queue that the logger task
// fills at the telemetry rate and the connectivity task drains.
#pragma once

#include "kernel.h"
#include "sampleRecord.h"

#define SAMPLE_RECORD_QUEUE_SIZE_TELEMETRY 10

// The telemetry sample queue: 10 references to LoggerMessages; none until
// startConnectivityTask created it.
extern xQueueHandle g_sampleQueue;

// Creates the sample queue ("conn: err sample queue\r\n" at ERR when it cannot).
// The Bluetooth and cellular links are not part of this firmware yet, so no
// "connTask" task is created: records queued by the logger task stay queued (the
// logger task withdraws the oldest when it needs their records again).
void startConnectivityTask(int priority);

// Hands a reference to the telemetry queue without waiting: 1 when queued, 0 when
// the queue is full or does not exist. A sample record is first stamped with the
// uptime in milliseconds; the constant start and stop messages are not written.
int queueTelemetryRecord(LoggerMessage *msg);
