// The end of an interrupt on the host port.
//
// On the target, an interrupt handler whose FromISR calls woke a task of higher
// priority than the interrupted one ends with portEND_SWITCHING_ISR, and the
// kernel switches to that task as the interrupt returns. The host kernel already
// ends every interrupt event by running the highest-priority ready task, so it
// only counts the requests made in interrupt context, for the tests of the
// handlers.
#include <atomic>

#include "kernel.h"
#include "kernel_host.h"

namespace {

std::atomic<uint32_t> g_switchRequests{0};

}  // namespace

void vPortYieldFromISR(void) {
    if (kernel_host_in_interrupt()) {
        g_switchRequests++;
    }
}

uint32_t kernel_host_isr_switch_requests(void) {
    return g_switchRequests.load();
}
