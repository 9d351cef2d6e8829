/*
 * The lock is a queue of one empty item: the item is present while the bus is free, absent while
 * held.
 */
#include "spi.h"

#include <stddef.h>

xSemaphoreHandle spiLock = NULL;

void init_spi_lock(void) {
    spiLock = xQueueCreate(1, 0);
    if (spiLock != NULL) {
        xQueueSend(spiLock, NULL, 0);
    }
}

void lock_spi(void) {
    if (spiLock != NULL) {
        xQueueReceive(spiLock, NULL, portMAX_DELAY);
    }
}

void unlock_spi(void) {
    if (spiLock != NULL) {
        xQueueSend(spiLock, NULL, 0);
    }
}
