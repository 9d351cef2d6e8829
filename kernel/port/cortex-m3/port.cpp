// The Cortex-M3 port: tasks on the process stack, switched by PendSV; the
// tick from SysTick; kernel-safe interrupts masked by BASEPRI.
//
// Design
// ------
// Tasks run in thread mode on the process stack (PSP); handlers and the reset
// entry run on the main stack (MSP). A switch saves r4-r11 on the outgoing
// task's stack below the frame the hardware stacked, records that stack pointer
// in its context, and loads the highest-priority ready task's. PendSV, at the
// lowest priority, does the switch; it is pended by a task asking to switch
// (port_switch) and by an interrupt that readied a task which outranks the
// interrupted one (port_interrupt_leave). The reset entry's context is never
// saved: it only ever switches away for good, to the first task.
//
// port_switch is synchronous: it pends PendSV and lets it run at once by
// lowering BASEPRI to 0, then restores the caller's own mask when the task is
// resumed. A task can so block inside a critical section and get its section
// back when it resumes, as the core expects.
//
// Stack overflow: every task's stack is filled with a known word when it is
// made; at every switch away from a task, a stack pointer with less room below
// it than one more interrupt frame, or a changed bottom word, calls
// vApplicationStackOverflowHook. The same
// fill gives vTaskList its high-water marks.
//
// Invariants
// ----------
//   - Every interrupt that calls the kernel runs at kKernelPriority or lower
//     urgency; BASEPRI at kKernelPriority masks all of them (and PendSV and
//     SysTick) inside a critical section and inside every kernel call.
//   - PendSV switches to &highest_ready()->ctx: every switch the core asks for
//     is to that context.
#include "kernel_cm3.h"
#include "kernel_core.h"

// A task overran its stack (found at a switch away from it). The firmware may
// define it; this one stops the processor where a debugger finds it.
extern "C" __attribute__((weak)) void vApplicationStackOverflowHook(void *task, const char *name) {
    (void)task;
    (void)name;
    __asm__ volatile("cpsid i");
    for (;;) {
    }
}

namespace kern {

namespace {

constexpr uint32_t kKernelPriority = KERNEL_CM3_KERNEL_PRIORITY;
constexpr uint32_t kLowestPriority = KERNEL_CM3_LOWEST_PRIORITY;
constexpr uint32_t kCpuHz = KERNEL_CM3_CPU_HZ;
static_assert(kKernelPriority == kPortKernelPriority, "one ceiling");
constexpr uint32_t kStackFill = 0xA5A5A5A5u;
// A task's stack must keep room for the frame an interrupt pushes on it (8
// words): less than that left below the registers a switch saved is an overrun.
constexpr uint32_t kStackMarginWords = 8;

volatile uint32_t &reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t *>(address);
}
#define SCB_ICSR reg(0xE000ED04)
#define SCB_SHPR3 reg(0xE000ED20)
#define SYST_CSR reg(0xE000E010)
#define SYST_RVR reg(0xE000E014)
#define SYST_CVR reg(0xE000E018)
constexpr uint32_t kPendSvSet = 1u << 28;
constexpr uint32_t kPendStSet = 1u << 26;

inline uint32_t get_basepri() {
    uint32_t v;
    __asm__ volatile("mrs %0, basepri" : "=r"(v));
    return v;
}
inline void set_basepri(uint32_t v) {
    __asm__ volatile("msr basepri, %0\n dsb\n isb" ::"r"(v) : "memory");
}

void task_exit_trap() {
    for (;;) {
    }
}

}  // namespace

bool port_context_create(Context *c) {
    Task *t = c->task;
    if (!t) {
        return true;  // the reset entry runs on the main stack
    }
    uint32_t *lo = static_cast<uint32_t *>(t->stackBlock);
    for (uint32_t i = 0; i < t->stackWords; i++) {
        lo[i] = kStackFill;
    }
    uint32_t *sp = lo + (t->stackWords & ~1u);
    // The hardware frame: r0-r3, r12, lr, pc, xPSR.
    *--sp = 0x01000000u;
    *--sp = reinterpret_cast<uint32_t>(&context_run) & ~1u;
    *--sp = reinterpret_cast<uint32_t>(&task_exit_trap);
    *--sp = 0;
    *--sp = 0;
    *--sp = 0;
    *--sp = 0;
    *--sp = reinterpret_cast<uint32_t>(c);
    sp -= 8;  // r4-r11
    c->port.sp = sp;
    c->port.stackLo = lo;
    c->port.stackWords = t->stackWords;
    return true;
}

void port_context_destroy(Context *c) {
    c->port = PortContext();
}

void port_switch(Context *to, bool) {
    if (to == core.cur) {
        return;
    }
    const uint32_t mask = get_basepri();
    SCB_ICSR = kPendSvSet;
    set_basepri(0);  // PendSV runs here
    set_basepri(mask);
}

// SysTick clock cycles the idle task has spent waiting for an interrupt.
// Measured with interrupts off around the wait, so no handler runs between
// the two readings of SysTick's counter and the update (a handler may read it
// whole): the wait ends when an interrupt is pending, at most one SysTick wrap
// later (the wrap's own interrupt is pending then).
static volatile uint64_t g_idleCycles;

void port_idle(void) {
    __asm__ volatile("cpsid i" ::: "memory");
    const uint32_t before = SYST_CVR;
    if (!(SCB_ICSR & kPendStSet)) {
        __asm__ volatile("dsb\n wfi" ::: "memory");
        const uint32_t after = SYST_CVR;
        const uint32_t wrap = (SCB_ICSR & kPendStSet) ? SYST_RVR + 1 : 0;
        g_idleCycles = g_idleCycles + (before - after + wrap);
    }
    __asm__ volatile("cpsie i" ::: "memory");
}

void port_scheduler_starting(void) {
    SCB_SHPR3 = (kLowestPriority << 16) | (kLowestPriority << 24);
    SYST_RVR = kCpuHz / configTICK_RATE_HZ - 1;
    SYST_CVR = 0;
    SYST_CSR = 7;
}

void port_interrupt_enter(void) {
    core.inInterrupt++;
}

void port_interrupt_leave(void) {
    if (--core.inInterrupt == 0 && core.switchPending) {
        core.switchPending = false;
        SCB_ICSR = kPendSvSet;
    }
}

void port_critical_left(Context *) {
    if (core.inInterrupt == 0) {
        port_unlock(0);
    }
}



void port_refused_call(const char *) {}

uint32_t port_stack_free_words(const Task *t) {
    const uint32_t *w = t->ctx.port.stackLo;
    uint32_t n = 0;
    while (w && n < t->stackWords && w[n] == kStackFill) {
        n++;
    }
    return n;
}

void port_reset_entry_returned(void) {
    for (;;) {
    }
}

// PendSV's C half: the outgoing context's stack pointer in, the incoming one's
// out. A task whose stack reached its lowest words (the saved registers below
// the margin, or the fill of the bottom word overwritten) has overrun it.
extern "C" uint32_t *port_switch_context(uint32_t *sp) {
    if (Task *t = core.cur->task) {
        core.cur->port.sp = sp;
        const PortContext &c = core.cur->port;
        if (sp < c.stackLo + kStackMarginWords || c.stackLo[0] != kStackFill) {
            vApplicationStackOverflowHook(t, t->name);
        }
    }
    Task *next = highest_ready();
    core.cur = &next->ctx;
    return core.cur->port.sp;
}

}  // namespace kern

using namespace kern;

void kernel_cm3_run_reset_entry(int (*entry)(void)) {
    ensure_state();
    core.cur = &core.main;
    entry();
    port_reset_entry_returned();
}

uint64_t kernel_cm3_idle_cycles(void) {
    uint32_t primask;
    __asm__ volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
    const uint64_t cycles = g_idleCycles;
    __asm__ volatile("msr primask, %0" ::"r"(primask) : "memory");
    return cycles;
}

void kernel_cm3_interrupt_enter(void) {
    port_interrupt_enter();
}

void kernel_cm3_interrupt_leave(void) {
    port_interrupt_leave();
}

void SysTick_Handler(void) {
    const uint32_t mask = get_basepri();
    set_basepri(kKernelPriority);
    port_interrupt_enter();
    kernel_tick();
    if (core.schedulerRunning && highest_ready() != cur_task()) {
        core.switchPending = true;
    }
    port_interrupt_leave();
    set_basepri(mask);
}

extern "C" __attribute__((naked)) void PendSV_Handler(void) {
    __asm__ volatile(
        "mrs r0, psp\n"
        "tst lr, #4\n"            // from the reset entry (main stack): nothing to save
        "it ne\n"
        "stmdbne r0!, {r4-r11}\n"
        "push {lr}\n"
        "bl port_switch_context\n"
        "pop {lr}\n"
        "ldmia r0!, {r4-r11}\n"
        "msr psp, r0\n"
        "mov r1, #2\n"
        "msr control, r1\n"       // thread mode on PSP from now on
        "isb\n"
        "orr lr, lr, #4\n"        // return to thread mode, process stack
        "bx lr\n");
}

void vPortYieldFromISR(void) {
    if (core.inInterrupt > 0) {
        core.switchPending = true;
    } else if (core.schedulerRunning) {
        SCB_ICSR = kPendSvSet;
    }
}

uint32_t kernel_cm3_refused_calls(void) {
    return core.refusedCalls;
}

const char *kernel_cm3_last_refused_call(void) {
    return core.lastRefusedCall;
}
