/*
 * Replaces kernel, CPU and serial port calls with host versions that share one LinkStubs object,
 * where a test sets ticks, ports and failures and reads back the reset count.
 */
#include "kernel_stub.h"

#include <stdlib.h>
#include <string.h>

#include "api.h"
#include "cpu.h"
#include "kernel.h"
#include "messaging.h"
#include "serial_ports.h"

LinkStubs &link_stubs() {
    static LinkStubs stubs;
    return stubs;
}

portTickType xTaskGetTickCount(void) {
    return link_stubs().ticks;
}
// Returns at once and only advances the tick count, so a loop timed by ticks still reaches its
// end.
void vTaskDelay(portTickType ticks) {
    link_stubs().ticks += ticks;
}
void taskYIELD(void) {}
void vPortEnterCritical(void) {}
void vPortExitCritical(void) {}
void *pvPortMalloc(size_t size) {
    return link_stubs().mallocFails ? NULL : malloc(size);
}
void vPortFree(void *block) {
    free(block);
}
// The caller's buffer must hold 22 bytes, terminator included.
void vTaskList(char *buffer) {
    strcpy(buffer, "R\t6\t900\t1\tOnUSBComm\r\n");
}

const char *cpu_get_serialnumber(void) {
    return "";
}
void cpu_reset(int bootloader) {
    (void)bootloader;
    link_stubs().resets++;
    // The hook must leave by a jump or an exception; if it returns, abort ends the process.
    if (link_stubs().onReset != nullptr) {
        link_stubs().onReset();
    }
    abort();
}

Serial *get_serial(serial_id_t port) {
    // The cast turns a negative port into a huge number, so one comparison rejects both ends.
    return (unsigned int)port < SERIAL_COUNT ? link_stubs().ports[port] : NULL;
}
void configure_serial(serial_id_t, uint8_t, uint8_t, uint8_t, uint32_t) {}

// The firmware's message table holds the messages of every module; the link
// tests dispatch against the link's own heartbeat only.
const api_t apis[] = {
    {"hb", api_heart_beat},
    {NULL, NULL},
};
