/*
 * Converts between kernel ticks and milliseconds by portTICK_RATE_MS; the millisecond delay and
 * the time-out test rest on these conversions and on the kernel's tick count.
 */
#include "taskUtil.h"

#include "kernel.h"

uint32_t getCurrentTicks(void) {
    return xTaskGetTickCount();
}

uint32_t ticksToMs(uint32_t ticks) {
    return ticks * portTICK_RATE_MS;
}

uint32_t msToTicks(uint32_t ms) {
    return ms / portTICK_RATE_MS;
}

void delayTicks(uint32_t ticks) {
    if (ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void delayMs(uint32_t delay) {
    delayTicks(msToTicks(delay));
}

int isTimeoutMs(uint32_t startTicks, uint32_t timeoutMs) {
    const uint32_t elapsed = getCurrentTicks() - startTicks;
    return ticksToMs(elapsed) >= timeoutMs ? 1 : 0;
}
