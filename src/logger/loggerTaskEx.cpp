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

// Given by the tick hook on every tick; the logger task takes it. A give while it
// is already given has no effect, so ticks missed by a busy task are not counted.
static xSemaphoreHandle onTick = NULL;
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
    timebaseRate = getHigherSampleRate(SAMPLE_50Hz, loggingRate);
    const int limit = getConnectivitySampleRateLimit();
    telemetryRate = isHigherSampleRate(loggingRate, limit) ? limit : loggingRate;
    log_rates();
    channelCount = sample_ring_rebuild(config);

    backgroundStreaming = config->ConnectivityConfigs.telemetryConfig.backgroundStreaming;
    channel_reset_lap_stats();
    currentTicks = 0;
}

static void follow_logging_request(void) {
    const bool active = logging_is_active();
    if (g_loggingShouldRun && !active) {
        // 0 means "not logging": a start at uptime 0 is noted as 1 ms.
        const int32_t now = channel_get_uptime();
        g_logging_since = now > 0 ? now : 1;
        LED_disable(LOGGER_LED_ERROR);
        printk(INFO, "Logging started\r\n");
        hand_to_writer((LoggerMessage *)&g_loggerStartMessage);
        hand_to_telemetry((LoggerMessage *)&g_loggerStartMessage);
    } else if (!g_loggingShouldRun && active) {
        g_logging_since = 0;
        LED_disable(LOGGER_LED_ACTIVITY);
        printk(INFO, "Logging stopped\r\n");
        hand_to_writer((LoggerMessage *)&g_loggerStopMessage);
        hand_to_telemetry((LoggerMessage *)&g_loggerStopMessage);
        g_logging_status = LOGGING_STATUS_IDLE;
    }
}

void logger_task_init(void) {
    g_loggingShouldRun = 0;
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
        return;
    }

    bool toTelemetry = true;
    if (logging_is_active()) {
        if (sampledRate >= loggingRate) {
            // A card that failed this run counts as an error in writing, as a
            // record that could not be handed over does.
            if (record != NULL && hand_to_writer(record) && !fileWriter_writeFailed()) {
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
    xQueueSend(onTick, NULL, 0);
    xTaskCreate(loggerTaskEx, LOGGER_TASK_NAME, LOGGER_STACK_SIZE, NULL, (portUBASE_TYPE)priority,
                NULL);
}
