// The kernel's critical sections: nested, and no interrupt and no other task
// runs inside one. Portable.
//
// Invariants
// ----------
//   - No interrupt handler runs and no task switch happens while the running
//     context holds a critical section or while interrupt context is active
//     (core.inInterrupt > 0); a switch asked for then is remembered
//     (core.switchPending) and made when the last critical section is left or
//     the interrupt returns.
//   - Nesting is kept per context, as the target saves it with the task's
//     registers, so a task that blocks inside a critical section gets its
//     nesting back when it resumes.
//   - What the port defers to the end of the section (on the host, the time
//     charged inside it) comes after the switch asked for inside it: the task
//     readied there was ready before that time passed.
#include "kernel.h"
#include "kernel_core.h"

using namespace kern;

void vPortEnterCritical(void) {
    ensure_state();
    if (core.inInterrupt == 0 && core.cur->task != nullptr) {
        port_note_stack(&core.cur->port);
    }
    port_critical_entering();
    core.cur->critNesting++;
}

void vPortExitCritical(void) {
    ensure_state();
    Context *c = core.cur;
    if (c->critNesting == 0 || --c->critNesting != 0) {
        return;
    }
    if (core.switchPending) {
        request_switch();
    }
    port_critical_left(c);
}
