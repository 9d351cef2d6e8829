/*
 * Creates a queue of message pointers and posts to it without blocking; posts made before creation
 * return 0.
 */
#include "connectivityTask.h"

#include <stddef.h>

#include "printk.h"

xQueueHandle g_sampleQueue = NULL;

void startConnectivityTask(int priority) {
    (void)priority;
    g_sampleQueue = xQueueCreate(SAMPLE_RECORD_QUEUE_SIZE_TELEMETRY, sizeof(LoggerMessage *));
    if (g_sampleQueue == NULL) {
        printk(ERR, "conn: err sample queue\r\n");
        return;
    }
    // The link drivers (Bluetooth, cellular) and "connTask" come with the
    // telemetry links.
}

int queueTelemetryRecord(LoggerMessage *msg) {
    if (g_sampleQueue == NULL || msg == NULL) {
        return 0;
    }
    // Stamping precedes the send, so a record refused by a full queue has new ticks too.
    if (msg->type == LoggerMessageType_Sample) {
        msg->ticks = xTaskGetTickCount() * portTICK_RATE_MS;
    }
    // The queue copies only the pointer, so the message must outlive its stay there.
    return xQueueSend(g_sampleQueue, &msg, 0) == pdTRUE ? 1 : 0;
}
