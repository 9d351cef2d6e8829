#include "loggerTaskEx.h"

#include <stddef.h>

#include "ADC.h"
#include "LED.h"
#include "channelFamilies.h"
#include "channelGetters.h"
#include "fileWriter.h"
#include "loggerConfig.h"
#include "printk.h"
#include "sampleRate.h"
#include "sampleRing.h"
#include "watchdog.h"

volatile int g_loggingShouldRun = 0;
// Every start request counts, so a start that a stop follows before the next
// tick still gives its session (of that one tick).
static volatile uint32_t g_loggingStarts = 0;
static uint32_t g_startsSeen = 0;
// A session starts on this tick; the records of the session the writer took.
static bool g_sessionStarts = false;
static uint32_t g_sessionRecords = 0;

// The start and stop messages the writer's queue had no room for yet, in order:
// handed over before any record, so no session loses its file or its end.
#define PENDING_CONTROL_CAPACITY 4
static const LoggerMessage *g_pendingControl[PENDING_CONTROL_CAPACITY];
static size_t g_pendingCount = 0;

// Given by the tick hook on every tick; the logger task takes it. A give while it
// is already given has no effect, so ticks missed by a busy task are not counted.
static xSemaphoreHandle onTick = NULL;
// Counts handled passes and is not reset by a configuration change, unlike currentTicks, which
// sets the sampling phase.
static volatile uint32_t g_tickCount = 0;

static volatile int g_logging_status = LOGGING_STATUS_IDLE;
static volatile int32_t g_logging_since = 0;

// Task-local state.
static uint32_t currentTicks = 0;
static size_t channelCount = 0;
static int loggingRate = 0;
static int telemetryRate = 0;
static int timebaseRate = 0;
static int backgroundStreaming = 0;

void vApplicationTickHook(void) {
    if (onTick == NULL) {
        return;
    }
    // The tick interrupt that calls the hook switches to the woken task itself.
    portBASE_TYPE woken = pdFALSE;
    // The queue has item size 0, so NULL is a valid item: nothing is copied, and only the full or
    // empty state matters.
    xQueueSendFromISR(onTick, NULL, &woken);
}

xQueueHandle g_sampleQueue = NULL;

int queueTelemetryRecord(LoggerMessage *msg) {
    if (g_sampleQueue == NULL || msg == NULL) {
        return 0;
    }
    if (msg->type == LoggerMessageType_Sample) {
        msg->ticks = xTaskGetTickCount() * portTICK_RATE_MS;
    }
    return xQueueSend(g_sampleQueue, &msg, 0) == pdTRUE ? 1 : 0;
}

void startLogging(void) {
    g_loggingShouldRun = 1;
    g_loggingStarts = g_loggingStarts + 1;
}
void stopLogging(void) {
    g_loggingShouldRun = 0;
}
void toggleLogging(void) {
    if (logging_is_active()) {
        stopLogging();
    } else {
        startLogging();
    }
}

int logging_get_status(void) {
    return g_logging_status;
}

int32_t logging_active_time(void) {
    // Read once, so the zero test and the subtraction use the same start even if another task
    // changes it in between. A start at 1500 and an uptime of 4000 give 2500 ms.
    const int32_t since = g_logging_since;
    return since == 0 ? 0 : channel_get_uptime() - since;
}

bool logging_is_active(void) {
    return g_logging_since > 0;
}

void doBackgroundSampling(void) {
    channel_imu_sample_all();
    ADC_sample_all();
}

uint32_t loggerTaskEx_tickCount(void) {
    return g_tickCount;
}
int logger_logging_rate(void) {
    return loggingRate;
}
int logger_telemetry_rate(void) {
    return telemetryRate;
}
int logger_timebase_rate(void) {
    return timebaseRate;
}
uint32_t logger_current_ticks(void) {
    return currentTicks;
}

// Returns 1 only when the queue took the message. Only then is it noted in the ring, since a
// refused record will not be read by the writer.
static int hand_to_writer(LoggerMessage *msg) {
    if (queue_logfile_record(msg) == 1) {
        sample_ring_note_sent(SAMPLE_RING_CONSUMER_WRITER, msg);
        return 1;
    }
    return 0;
}

static void hand_to_telemetry(LoggerMessage *msg) {
    if (queueTelemetryRecord(msg) == 1) {
        sample_ring_note_sent(SAMPLE_RING_CONSUMER_TELEMETRY, msg);
    }
}

static void log_rates(void) {
    printk(INFO, "timebase/logging/telemetry sample rate: ");
    printk_int(INFO, decodeSampleRate(timebaseRate));
    printk(INFO, "/");
    printk_int(INFO, decodeSampleRate(loggingRate));
    printk(INFO, "/");
    printk_int(INFO, decodeSampleRate(telemetryRate));
    printk(INFO, "\r\n");
}

static void follow_config_change(void) {
    LoggerConfig *config = getWorkingLoggerConfig();
    // Cleared before the rebuild, so a change made meanwhile is followed next tick.
    g_configChanged = 0;

    loggingRate = getHighestSampleRate(config);
    // Keeps the time base at 50 Hz or faster: logging at 10 Hz or disabled gives the 50 Hz code 4,
    // logging at 200 Hz gives 1.
    timebaseRate = getHigherSampleRate(SAMPLE_50Hz, loggingRate);
    const int limit = getConnectivitySampleRateLimit();
    // The slower of the two rates wins. Logging at 200 Hz with a 10 Hz limit gives 10 Hz; logging
    // at 5 Hz stays at 5 Hz.
    telemetryRate = isHigherSampleRate(loggingRate, limit) ? limit : loggingRate;
    log_rates();
    channelCount = sample_ring_rebuild(config);

    backgroundStreaming = config->ConnectivityConfigs.telemetryConfig.backgroundStreaming;
    channel_reset_lap_stats();
    // Tick 0 is a multiple of each rate, so the pass that follows the change finds every enabled
    // rate due at once.
    currentTicks = 0;
}

// A start or stop message to the writer, after any still waiting; one that finds
// no room waits (the oldest is dropped only when the wait list is full).
static void hand_control_to_writer(const LoggerMessage *msg) {
    if (g_pendingCount == 0 && hand_to_writer((LoggerMessage *)msg)) {
        return;
    }
    if (g_pendingCount == PENDING_CONTROL_CAPACITY) {
        for (size_t i = 1; i < g_pendingCount; i++) {
            g_pendingControl[i - 1] = g_pendingControl[i];
        }
        g_pendingCount--;
    }
    g_pendingControl[g_pendingCount++] = msg;
}

// Hands over what waits; true when nothing waits any more.
static bool hand_pending_controls(void) {
    size_t sent = 0;
    while (sent < g_pendingCount && hand_to_writer((LoggerMessage *)g_pendingControl[sent])) {
        sent++;
    }
    for (size_t i = sent; i < g_pendingCount; i++) {
        g_pendingControl[i - sent] = g_pendingControl[i];
    }
    g_pendingCount -= sent;
    return g_pendingCount == 0;
}

// A session about to end without a record (shorter than the time between two
// due ticks): one record of every channel, as tick 0 samples them, goes to the
// writer before the stop, so the session's file holds a record.
static void hand_session_record(void) {
    LoggerMessage *record = sample_ring_acquire();
    if (record == NULL) {
        return;
    }
    sample_ring_fill(record, 0);
    record->sampleCount = channelCount;
    if (channelCount > 0 && g_pendingCount == 0 && hand_to_writer(record)) {
        g_sessionRecords++;
    }
    sample_ring_advance(record);
}

static void follow_logging_request(void) {
    const bool active = logging_is_active();
    const uint32_t starts = g_loggingStarts;
    const bool startRequested = g_loggingShouldRun || starts != g_startsSeen;
    g_startsSeen = starts;
    g_sessionStarts = false;
    if (startRequested && !active) {
        // 0 means "not logging": a start at uptime 0 is noted as 1 ms.
        const int32_t now = channel_get_uptime();
        g_logging_since = now > 0 ? now : 1;
        g_sessionStarts = true;
        g_sessionRecords = 0;
        LED_disable(LOGGER_LED_ERROR);
        printk(INFO, "Logging started\r\n");
        hand_control_to_writer(&g_loggerStartMessage);
        hand_to_telemetry((LoggerMessage *)&g_loggerStartMessage);
    } else if (!g_loggingShouldRun && active) {
        if (g_sessionRecords == 0) {
            hand_session_record();
        }
        g_logging_since = 0;
        LED_disable(LOGGER_LED_ACTIVITY);
        printk(INFO, "Logging stopped\r\n");
        hand_control_to_writer(&g_loggerStopMessage);
        hand_to_telemetry((LoggerMessage *)&g_loggerStopMessage);
        g_logging_status = LOGGING_STATUS_IDLE;
    }
}

// After the tick's record: a session whose start came without a stop before
// the next tick (start then stop between two ticks) ends here, so it is one
// tick long rather than lost.
static void end_session_stopped_already(void) {
    if (g_sessionStarts && !g_loggingShouldRun) {
        follow_logging_request();
    }
}

void logger_task_init(void) {
    g_loggingShouldRun = 0;
    g_startsSeen = g_loggingStarts;
    g_sessionStarts = false;
    g_sessionRecords = 0;
    g_pendingCount = 0;
    sample_ring_init(&g_sampleRecordQueue, &g_sampleQueue);
    // The writer learns from the ring when a record's channels may have changed.
    fileWriter_set_layout_source(sample_ring_layout_of);
    g_logging_status = LOGGING_STATUS_IDLE;
    g_logging_since = 0;
    g_configChanged = 1;
    loggingRate = 0;
    telemetryRate = 0;
    timebaseRate = 0;
    backgroundStreaming = 0;
    channelCount = 0;
    currentTicks = 0;
    g_tickCount = 0;
}

void logger_task_tick(void) {
    currentTicks = currentTicks + 1;
    g_tickCount = g_tickCount + 1;
    watchdog_reset();

    if (currentTicks % BACKGROUND_SAMPLING_TICKS == 0) {
        doBackgroundSampling();
    }
    if (g_configChanged) {
        follow_config_change();
    }
    const bool controlsHanded = hand_pending_controls();
    follow_logging_request();

    // The record to fill: one no consumer still reads. When every record is held
    // (the writer has fallen ten records behind), this tick's record is lost.
    LoggerMessage *record = sample_ring_acquire();
    int sampledRate;
    if (record != NULL) {
        sampledRate = sample_ring_fill(record, currentTicks);
        record->sampleCount = channelCount;
    } else {
        sampledRate = sample_ring_due_rate(currentTicks);
    }
    if (sampledRate == SAMPLE_DISABLED) {
        end_session_stopped_already();
        return;
    }

    bool toTelemetry = true;
    if (logging_is_active()) {
        if (sampledRate >= loggingRate) {
            // A card that failed this run counts as an error in writing, as a
            // record that could not be handed over does (or one that would go
            // before a start or stop message still waiting).
            const bool handed =
                record != NULL && controlsHanded && g_pendingCount == 0 && hand_to_writer(record);
            g_sessionRecords += handed ? 1 : 0;
            if (handed && !fileWriter_writeFailed()) {
                g_logging_status = LOGGING_STATUS_WRITING;
            } else {
                g_logging_status = LOGGING_STATUS_ERROR_WRITING;
                LED_enable(LOGGER_LED_ERROR);
            }
        }
    } else if (!backgroundStreaming) {
        toTelemetry = false;
    }

    if (toTelemetry && record != NULL) {
        if (sampledRate >= telemetryRate || currentTicks % (uint32_t)telemetryRate == 0) {
            hand_to_telemetry(record);
        }
    }
    if (record != NULL) {
        sample_ring_advance(record);
    }
    end_session_stopped_already();
}

void loggerTaskEx(void *params) {
    (void)params;
    for (;;) {
        xQueueReceive(onTick, NULL, portMAX_DELAY);
        logger_task_tick();
    }
}

void startLoggerTaskEx(int priority) {
    logger_task_init();
    onTick = xQueueCreate(1, 0);
    if (onTick == NULL) {
        return;
    }
    // Given once up front, so the first pass does not wait for a tick.
    xQueueSend(onTick, NULL, 0);
    xTaskCreate(loggerTaskEx, LOGGER_TASK_NAME, LOGGER_STACK_SIZE, NULL, (portUBASE_TYPE)priority,
                NULL);
}
