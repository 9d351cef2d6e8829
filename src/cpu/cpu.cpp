/*
 * Passes processor requests to the board's device layer; start-up also creates the SPI lock.
 */
#include "cpu.h"

#include "spi.h"

int cpu_init(void) {
    cpu_device_init();
    init_spi_lock();
    return 1;
}

void cpu_reset(int bootloader) {
    cpu_device_reset(bootloader);
}

const char *cpu_get_serialnumber(void) {
    return cpu_device_get_serialnumber();
}
