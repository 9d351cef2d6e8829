#include "cpu.h"

#include <stddef.h>

xSemaphoreHandle spiLock = NULL;

int cpu_init(void) {
    cpu_device_init();
    spiLock = xQueueCreate(1, 0);
    if (spiLock != NULL) {
        xQueueSend(spiLock, NULL, 0);
    }
    return 1;
}

void cpu_reset(int bootloader) {
    cpu_device_reset(bootloader);
}

const char *cpu_get_serialnumber(void) {
    return cpu_device_get_serialnumber();
}
