// The logger task: the heartbeat of the unit. Woken by every kernel tick, it
// restarts the watchdog, runs the background sampling, follows configuration
// changes, turns logging on and off as requested, fills one sample record per tick
// with the channels that fall due and hands it to the log writer while logging and
// to telemetry at the telemetry rate.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel.h"
#include "sampleRecord.h"

#define LOGGER_TASK_NAME "logger"
#define LOGGER_STACK_SIZE 200

// Background sampling runs on every this many ticks (50 Hz).
#define BACKGROUND_SAMPLING_TICKS 4

enum {
    LOGGING_STATUS_IDLE = 0,
    LOGGING_STATUS_WRITING = 1,
    LOGGING_STATUS_ERROR_WRITING = 2,
};

// The LEDs the logger task drives.
#define LOGGER_LED_ACTIVITY 2
#define LOGGER_LED_ERROR 3

// The telemetry sample queue: 10 references to LoggerMessages, read by the
// connectivity task; none until startConnectivityTask created it.
#define SAMPLE_RECORD_QUEUE_SIZE_TELEMETRY 10
extern xQueueHandle g_sampleQueue;

// Hands a reference to the telemetry queue without waiting: 1 when queued, 0 when
// the queue is full or does not exist. A sample record is first stamped with the
// uptime in milliseconds; the constant start and stop messages are not written.
int queueTelemetryRecord(LoggerMessage *msg);

// Requests to the logger task, seen at its next tick.
extern volatile int g_loggingShouldRun;

// Creates the tick semaphore `onTick` (given once) and the "logger" task.
void startLoggerTaskEx(int priority);
void loggerTaskEx(void *params);

void startLogging(void);
void stopLogging(void);
// Stops logging while it is active, else starts it: the push button's action.
void toggleLogging(void);

int logging_get_status(void);
// Milliseconds since logging started, 0 when not logging.
int32_t logging_active_time(void);
bool logging_is_active(void);

// The accelerometer filters, then the analog inputs.
void doBackgroundSampling(void);

// Ticks the logger task has handled since it started.
uint32_t loggerTaskEx_tickCount(void);

// The task's two halves, for tests and benchmarks that drive it without the
// scheduler: the state at task start, and one pass (everything after taking
// onTick). A pass stays a function of its own when the build inlines across
// files: the instructions a record costs are counted inside it.
void logger_task_init(void);
__attribute__((noinline)) void logger_task_tick(void);

// The rates derived at the last configuration change (codes) and the tick count
// since then.
int logger_logging_rate(void);
int logger_telemetry_rate(void);
int logger_timebase_rate(void);
uint32_t logger_current_ticks(void);
