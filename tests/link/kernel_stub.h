// Stand-ins for the kernel, the processor and the port table, so the link
// modules run in-process without a booted unit.
#pragma once

#include <stdint.h>

#include "serial.h"

struct LinkStubs {
    uint32_t ticks = 0;
    bool mallocFails = false;
    int resets = 0;
    // Called by cpu_reset, which must not return: it should leave by longjmp.
    // Without it cpu_reset aborts.
    void (*onReset)(void) = nullptr;
    Serial *ports[SERIAL_COUNT] = {};
};

LinkStubs &link_stubs();
