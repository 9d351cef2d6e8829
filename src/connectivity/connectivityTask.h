// The connectivity task: owns the telemetry port, brings its link up through the
// link driver, writes every record the logger task hands it as a JSON line, and
// handles every line that comes back as an API request.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "devices_common.h"
#include "kernel.h"
#include "loggerTaskEx.h"
#include "sampleRecord.h"
#include "serial.h"

#define CONNECTIVITY_TASK_STACK_WORDS 1000
#define CONNECTIVITY_RX_BUFFER_LENGTH 1025
// With both links enabled the channel description goes out every this many records.
#define CONNECTIVITY_META_PERIOD 100

typedef struct {
    uint8_t isPrimary;
    const char *connectionName;
    device_link_fn init_connection;
    device_link_fn check_connection_status;
    serial_id_t serial;
    size_t periodicMeta;
    uint32_t connection_timeout;
    xQueueHandle sampleQueue;
} ConnParams;

// Creates the logger task's telemetry queue g_sampleQueue ("conn: err sample
// queue\r\n" at ERR when it cannot) and, when Bluetooth or cellular is enabled in the working configuration, the
// task "connTask" on that link (cellular when both are enabled).
void startConnectivityTask(int priority);

// The task body (never returns).
void connectivityTask(void *params);

// One pass of the serving loop after a message was taken from the queue (or
// none): write it, read what the port holds, handle a complete line. Returns 0
// while the link is up, 1 when it was lost or timed out. Exposed for tests and
// the fuzz target; `state` starts zeroed after every connection.
typedef struct {
    char *buffer;
    size_t count;
    uint32_t records;
    int lastMessageMs;
} ConnectivityState;
int connectivity_serve_once(const ConnParams *params, DeviceConfig *device,
                            ConnectivityState *state, const LoggerMessage *msg);
