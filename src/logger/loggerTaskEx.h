// The logger task: the heartbeat of the unit, woken by every kernel tick.
#pragma once

#include "kernel.h"

#define LOGGER_TASK_NAME "logger"
#define LOGGER_STACK_SIZE 200

// Creates the tick semaphore `onTick` and the "logger" task.
void startLoggerTaskEx(int priority);
void loggerTaskEx(void *params);

// Ticks the logger task has handled since it started.
uint32_t loggerTaskEx_tickCount(void);
