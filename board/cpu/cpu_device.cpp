// The processor on the host board. A reset ends the kernel run with
// KERNEL_STOP_RESET; the front end then restarts the unit with fresh RAM.
#include <stdlib.h>

#include "cpu_device.h"
#include "kernel_host.h"

void cpu_device_init(void) {
    // Nothing pending at the interrupt controller and the reset input is always
    // enabled on the host board.
}

void cpu_device_reset(int bootloader) {
    (void)bootloader;  // no bootloader on this board
    kernel_host_stop(KERNEL_STOP_RESET);
    // Called from a task, kernel_host_stop does not return. The firmware resets
    // only from tasks; anywhere else this is a fault of the program.
    abort();
}

const char *cpu_device_get_serialnumber(void) {
    return "";
}

void cpu_device_spin(uint32_t loops) {
    // The host board's processor spends no host time on the loop: the unit time
    // it takes is charged to the kernel by the caller where it matters, so the
    // loop would only slow the host (a fast-mode run is the same without it).
    (void)loops;
}
