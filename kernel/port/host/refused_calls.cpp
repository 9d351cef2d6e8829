// Task-only kernel calls made inside an interrupt handler, on the host port.
//
// The core refuses them (the call changes nothing and returns its failure
// value) and counts them; the host port reports each on stderr, where a run
// or a test sees it, and gives the count and the last call's name to tests.
#include <stdio.h>

#include "kernel.h"
#include "kernel_core.h"
#include "kernel_host.h"

namespace kern {

void port_refused_call(const char *call) {
    fprintf(stderr, "kernel: %s called inside an interrupt handler: refused\n", call);
}

}  // namespace kern

uint32_t kernel_host_refused_calls(void) {
    return kern::core.refusedCalls;
}

const char *kernel_host_last_refused_call(void) {
    return kern::core.lastRefusedCall;
}
