#include "loggerTaskEx.h"

#include <stddef.h>

#include "watchdog.h"

// Given by the tick hook on every tick; the logger task takes it. A give while it
// is already given has no effect, so ticks missed by a busy task are not counted.
static xSemaphoreHandle onTick = NULL;
static volatile uint32_t g_tickCount = 0;

void vApplicationTickHook(void) {
    if (onTick == NULL) {
        return;
    }
    portBASE_TYPE woken = pdFALSE;
    xQueueSendFromISR(onTick, NULL, &woken);
}

void loggerTaskEx(void *params) {
    (void)params;
    for (;;) {
        xQueueReceive(onTick, NULL, portMAX_DELAY);
        g_tickCount = g_tickCount + 1;
        watchdog_reset();
    }
}

void startLoggerTaskEx(int priority) {
    g_tickCount = 0;
    onTick = xQueueCreate(1, 0);
    if (onTick == NULL) {
        return;
    }
    xQueueSend(onTick, NULL, 0);
    xTaskCreate(loggerTaskEx, LOGGER_TASK_NAME, LOGGER_STACK_SIZE, NULL, (portUBASE_TYPE)priority,
                NULL);
}

uint32_t loggerTaskEx_tickCount(void) {
    return g_tickCount;
}
