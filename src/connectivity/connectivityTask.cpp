// The connectivity task.
//
// Design: connect through the link driver's init_connection, retrying every
// 3 s; then serve: wait up to 100 ms for a record from the sample queue and write
// it, read what the port holds without waiting behind the characters already
// kept, and when the last character is a line end hand the line to the API
// dispatcher, whose reply goes back over the same port. The driver's
// check_connection_status (which sees the received text) or a silence longer than
// the connection time-out sends the task back to connecting.
//
// Invariants: the receive buffer is allocated once and always holds a NUL within
// its 1025 bytes; the record counter `t` and the kept characters start afresh
// with every connection; the first record after a connection or a start marker
// carries the channel description.
#include "connectivityTask.h"

#include <string.h>

#include "LED.h"
#include "api.h"
#include "bluetooth.h"
#include "dateTime.h"
#include "loggerApi.h"
#include "loggerConfig.h"
#include "messaging.h"
#include "null_link.h"
#include "printk.h"
#include "serial_ports.h"
#include "sim900.h"

#define SAMPLE_QUEUE_WAIT_TICKS 20
#define RECONNECT_PAUSE_TICKS 600

void startConnectivityTask(int priority) {
    g_sampleQueue = xQueueCreate(SAMPLE_RECORD_QUEUE_SIZE_TELEMETRY, sizeof(LoggerMessage *));
    if (g_sampleQueue == NULL) {
        printk(ERR, "conn: err sample queue\r\n");
        return;
    }
    const ConnectivityConfig *conn = &getWorkingLoggerConfig()->ConnectivityConfigs;
    const int btEnabled = conn->bluetoothConfig.btEnabled;
    const int cellEnabled = conn->cellularConfig.cellEnabled;
    if (!btEnabled && !cellEnabled) {
        return;
    }
    // One set of parameters for the one task, made once per start-up.
    static ConnParams s_params;
    ConnParams *params = &s_params;
    memset(params, 0, sizeof(*params));
    params->connectionName = "null";
    params->init_connection = null_device_init_connection;
    params->check_connection_status = null_device_check_connection_status;
    params->serial = SERIAL_TELEMETRY;
    params->sampleQueue = g_sampleQueue;
    params->connection_timeout = 0;
    params->periodicMeta = (btEnabled && cellEnabled) ? 1 : 0;
    if (btEnabled) {
        params->connectionName = "bt";
        params->init_connection = bt_init_connection;
        params->check_connection_status = bt_check_connection_status;
    }
    if (cellEnabled) {
        params->connectionName = "cell";
        params->init_connection = sim900_init_connection;
        params->check_connection_status = sim900_check_connection_status;
    }
    xTaskCreate(connectivityTask, "connTask", CONNECTIVITY_TASK_STACK_WORDS, params,
                (portUBASE_TYPE)priority, NULL);
}

static void writeMessage(const ConnParams *params, Serial *serial, ConnectivityState *state,
                         const LoggerMessage *msg) {
    switch (msg->type) {
        case LoggerMessageType_Start:
            api_sendLogStart(serial);
            put_crlf(serial);
            state->records = 0;
            break;
        case LoggerMessageType_Sample: {
            const int sendMeta =
                state->records == 0 ||
                (params->periodicMeta && state->records % CONNECTIVITY_META_PERIOD == 0);
            api_sendSampleRecord(serial, msg->channelSamples, msg->sampleCount, state->records,
                                 sendMeta);
            if (params->isPrimary) {
                LED_toggle(0);
            }
            put_crlf(serial);
            state->records++;
            break;
        }
        case LoggerMessageType_Stop:
            api_sendLogEnd(serial);
            put_crlf(serial);
            break;
        default:
            break;
    }
}

// 1 when the kept characters make a complete message (line ends removed).
static int takeMessage(ConnectivityState *state, size_t length) {
    char *buffer = state->buffer;
    if (state->count >= length - 1) {
        buffer[length - 1] = '\0';
        printk_str_msg(ERR, "Rx Buffer overflow:", buffer);
        return 1;
    }
    if (state->count == 0) {
        return 0;
    }
    const char last = buffer[state->count - 1];
    if (last != '\r' && last != '\n') {
        return 0;
    }
    for (size_t i = state->count; i > 0 && (buffer[i - 1] == '\r' || buffer[i - 1] == '\n');
         i--) {
        buffer[i - 1] = '\0';
    }
    return 1;
}

int connectivity_serve_once(const ConnParams *params, DeviceConfig *device,
                            ConnectivityState *state, const LoggerMessage *msg) {
    Serial *serial = device->serial;
    if (msg != NULL) {
        writeMessage(params, serial, state, msg);
    }
    const size_t length = device->length;
    const int read = serial->get_line_wait(state->buffer + state->count,
                                           (int)(length - state->count), 0);
    if (read > 0) {
        state->count += (size_t)read;
    }
    const int complete = takeMessage(state, length);
    if (params->check_connection_status(device) != 0) {
        printk(INFO, "conn: disconnected\r\n");
        return 1;
    }
    if (complete) {
        state->lastMessageMs = getUptimeAsInt();
        printk(DEBUG, params->connectionName);
        printk_str_msg(DEBUG, ": rx: ", state->buffer);
        if (process_api(serial, state->buffer, length) == API_RESULT_BAD_MESSAGE) {
            printk(DEBUG, "(failed)\r\n");
        }
        state->count = 0;
        state->buffer[0] = '\0';
    }
    if (params->connection_timeout != 0 &&
        (uint32_t)(getUptimeAsInt() - state->lastMessageMs) > params->connection_timeout) {
        printk_str_msg(INFO, params->connectionName, ": timeout");
        return 1;
    }
    return 0;
}

void connectivityTask(void *arg) {
    const ConnParams *params = (const ConnParams *)arg;
    char *buffer = (char *)pvPortMalloc(CONNECTIVITY_RX_BUFFER_LENGTH);
    Serial *serial = get_serial(params->serial);
    if (buffer == NULL || serial == NULL) {
        // Without its buffer or port the task has nothing to serve.
        for (;;) {
            vTaskDelay(portMAX_DELAY);
        }
    }
    buffer[0] = '\0';
    DeviceConfig device = {serial, buffer, CONNECTIVITY_RX_BUFFER_LENGTH};
    for (;;) {
        while (params->init_connection(&device) != 0) {
            printk(INFO, "conn: not connected. retrying\r\n");
            vTaskDelay(RECONNECT_PAUSE_TICKS);
        }
        serial->flush();
        ConnectivityState state = {buffer, 0, 0, getUptimeAsInt()};
        buffer[0] = '\0';
        for (;;) {
            LoggerMessage *msg = NULL;
            if (xQueueReceive(params->sampleQueue, &msg, SAMPLE_QUEUE_WAIT_TICKS) != pdTRUE) {
                msg = NULL;
            }
            if (connectivity_serve_once(params, &device, &state, msg) != 0) {
                break;
            }
        }
    }
}
