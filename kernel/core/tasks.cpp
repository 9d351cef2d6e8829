// The kernel's tasks and scheduler: creating, delaying, yielding and ending
// tasks, the tick's work, the idle task and vTaskList. Portable: what touches
// the processor (contexts, the switch, the tick source, waiting for an
// interrupt) is the port's (port.h).
//
// Design
// ------
// Scheduling is the target's: the running task is the head of the highest
// non-empty ready list. A task made ready goes to the tail of its priority's
// list; when it outranks the running task the switch happens inside the kernel
// call that readied it. On a tick, a running task that shares its priority with
// other ready tasks moves to the tail (round robin); the switch happens when the
// tick's interrupt returns (on the host, inside the task's preemption point). A
// task preempted by a higher one stays at the head of its list.
//
// Invariants
// ----------
//   - core.cur is the running context. Once the scheduler runs, core.cur is a
//     task and that task is READY, except while it is switching away after
//     blocking, ending or stopping.
//   - A READY task is in exactly one ready list (its priority's) through its
//     stateNode; a BLOCKED task is in core.delayed (sorted by wake tick, FIFO
//     among equal ticks) or core.waiting (no time-out) through stateNode, and in
//     at most one queue's waiter list (sorted by priority, FIFO within one)
//     through eventNode; a DELETED task is in core.deleted until the idle task
//     frees it.
//   - Bit p of core.readyMask is set exactly when ready list p is not empty.
//     The idle task is always ready, so some task is always ready.
//   - No task switch happens while the running context holds a critical section
//     or while interrupt context is active (see critical.cpp).
//
// Arena charges: a task costs a target-sized control block (kPortTcbBytes) and
// its target stack (stack words x 4); the port's records behind it (on the
// host, its host stack) live outside the arena.
#include <algorithm>
#include <new>

#include "core_lock.h"
#include "kernel.h"
#include "kernel_core.h"

// The firmware defines the tick hook; kernel tests that don't get this one.
__attribute__((weak)) void vApplicationTickHook(void) {}

namespace kern {

Core core;

namespace {

// Queues outlive the run that made them; the last run's go when the process
// ends (before `core`, which is built first).
struct FreeQueuesAtExit {
    ~FreeQueuesAtExit() { free_queues(); }
} g_freeQueuesAtExit;

bool g_initialised = false;

// A yield is charged this much processor time, so a task that spins on
// taskYIELD still lets time pass.
constexpr uint32_t kYieldCostUs = 1;

void state_init() {
    for (List &l : core.ready) {
        list_init(&l);
    }
    list_init(&core.delayed);
    list_init(&core.waiting);
    list_init(&core.deleted);
    list_init(&core.all);
    core.cur = &core.outside;
    g_initialised = true;
}

// The running task has left the ready lists: switch whatever the nesting.
void switch_away(bool forever) {
    core.switchPending = false;
    switch_to(&highest_ready()->ctx, forever);
}

void free_task(Task *t) {
    list_remove(&t->allNode);
    port_context_destroy(&t->ctx);
    void *stack = t->stackBlock;
    void *tcb = t->tcbBlock;
    record_delete(t);
    vPortFree(stack);
    vPortFree(tcb);
}

// Frees the tasks whose function returned, as the target's idle task does.
void reap_deleted() {
    while (core.deleted.count) {
        Task *t = list_first(&core.deleted);
        list_remove(&t->stateNode);
        free_task(t);
    }
}

void idle_task(void *) {
    for (;;) {
        reap_deleted();
        if (core.ready[tskIDLE_PRIORITY].count > 1) {
            rotate_current();
            request_switch();
            continue;
        }
        port_idle();
    }
}

void context_finished(Context *self) {
    Task *t = self->task;
    if (!t) {
        // The reset entry returned without a running scheduler: the run is over.
        port_reset_entry_returned();
    }
    // A task function returned: the task is deleted; the idle task frees it.
    ready_remove(t);
    t->state = TASK_DELETED;
    list_push_back(&core.deleted, &t->stateNode);
    switch_away(true);
}

// ---- vTaskList ------------------------------------------------------------------

char *put_text(char *out, const char *text) {
    while (*text) {
        *out++ = *text++;
    }
    return out;
}

char *put_decimal(char *out, uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) {
        *out++ = digits[--n];
    }
    return out;
}

char *put_task_line(char *out, const Task *t, char state) {
    *out++ = state;
    *out++ = '\t';
    out = put_decimal(out, t->priority);
    *out++ = '\t';
    out = put_decimal(out, port_stack_free_words(t));
    *out++ = '\t';
    out = put_decimal(out, t->number);
    *out++ = '\t';
    out = put_text(out, t->name);
    return put_text(out, "\r\n");
}

char *put_list(char *out, List *l, char state) {
    for (ListNode *n = l->head.next; n != &l->head; n = n->next) {
        out = put_task_line(out, n->owner, state);
    }
    return out;
}

}  // namespace

void ensure_state() {
    if (!g_initialised) {
        state_init();
    }
}

void context_run(Context *self) {
    self->entry(self->param);
    context_finished(self);
}

bool block_current(List *waiters, uint64_t wakeTick) {
    Task *t = cur_task();
    ready_remove(t);
    t->state = TASK_BLOCKED;
    t->timedOut = false;
    if (waiters) {
        t->eventNode.key = kMaxPriority - t->priority;
        list_insert_sorted(waiters, &t->eventNode);
    }
    if (wakeTick == kForever) {
        list_push_back(&core.waiting, &t->stateNode);
    } else {
        t->stateNode.key = wakeTick;
        list_insert_sorted(&core.delayed, &t->stateNode);
    }
    switch_away(false);
    return t->timedOut;
}

void kernel_tick(void) {
    core.ticks++;
    port_interrupt_enter();
    vApplicationTickHook();
    port_interrupt_leave();
    while (core.delayed.count && core.delayed.head.next->key <= core.ticks) {
        make_ready(list_first(&core.delayed), true);
    }
    rotate_current();
}

void core_configure(uint32_t startTicks) {
    free_queues();
    core.ticks = 0;
    core.tickOffset = startTicks;
    core.taskNumbers = 0;
    core.switchPending = false;
    core.refusedCalls = 0;
    core.lastRefusedCall = nullptr;
}

void core_discard_run() {
    while (core.all.count) {
        free_task(list_first(&core.all));
    }
    port_context_destroy(&core.main);
    for (Queue *q = core.queues; q; q = q->nextQueue) {
        list_init(&q->sendWaiters);
        list_init(&q->receiveWaiters);
    }
    for (List &l : core.ready) {
        list_init(&l);
    }
    list_init(&core.delayed);
    list_init(&core.waiting);
    list_init(&core.deleted);
    core.readyMask = 0;
    core.idle = nullptr;
    core.schedulerRunning = false;
    core.inInterrupt = 0;
    core.outside.critNesting = 0;
    core.cur = &core.outside;
}

}  // namespace kern

using namespace kern;

portBASE_TYPE xTaskCreate(pdTASK_CODE code, const char *name, uint16_t stackWords, void *parameters,
                          portUBASE_TYPE priority, xTaskHandle *created) {
    kern::CoreLock lock;
    ensure_state();
    if (refused_in_interrupt("xTaskCreate") || !code) {
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    void *tcb = pvPortMalloc(record_bytes<Task>(kPortTcbBytes));
    // The port's switch frame comes on top of what the task asks for.
    const uint32_t words = uint32_t(stackWords) + kPortStackExtraWords;
    void *stack = tcb ? pvPortMalloc(size_t(words) * 4u) : nullptr;
    Task *t = stack ? record_new<Task>(tcb) : nullptr;
    if (t) {
        t->ctx.entry = code;
        t->ctx.param = parameters;
        t->ctx.task = t;
        t->stackWords = words;
        t->tcbBlock = tcb;
        t->stackBlock = stack;
    }
    if (!t || !port_context_create(&t->ctx)) {
        if (t) {
            record_delete(t);
        }
        vPortFree(stack);
        vPortFree(tcb);
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    t->stateNode.owner = t;
    t->eventNode.owner = t;
    t->allNode.owner = t;
    size_t n = 0;
    for (; name && name[n] && n + 1 < kNameBytes; ++n) {
        t->name[n] = name[n];
    }
    t->name[n] = '\0';
    t->priority = priority > kMaxPriority ? kMaxPriority : priority;
    t->number = ++core.taskNumbers;
    t->timedOut = false;
    list_push_back(&core.all, &t->allNode);
    ready_push(t);
    if (created) {
        *created = t;
    }
    request_switch();
    return pdPASS;
}

void vTaskStartScheduler(void) {
    ensure_state();
    if (refused_in_interrupt("vTaskStartScheduler") || core.schedulerRunning || core.cur != &core.main) {
        return;
    }
    if (xTaskCreate(idle_task, "IDLE", configMINIMAL_STACK_SIZE, nullptr, tskIDLE_PRIORITY,
                    reinterpret_cast<xTaskHandle *>(&core.idle)) != pdPASS) {
        return;
    }
    // The first to run is the last created among those of the highest priority.
    Task *first = nullptr;
    for (ListNode *n = core.all.head.prev; n != &core.all.head; n = n->prev) {
        if (!first || n->owner->priority > first->priority) {
            first = n->owner;
        }
    }
    list_remove(&first->stateNode);
    list_insert_before(core.ready[first->priority].head.next, &first->stateNode);
    core.schedulerRunning = true;
    core.ticks = 0;
    port_scheduler_starting();
    core.switchPending = false;
    switch_to(&first->ctx, true);
}

void vTaskDelay(portTickType ticks) {
    kern::CoreLock lock;
    if (refused_in_interrupt("vTaskDelay") || !can_block()) {
        return;
    }
    if (ticks == 0) {
        taskYIELD();
        return;
    }
    block_current(nullptr, core.ticks + ticks);
}

void vTaskDelayUntil(portTickType *previousWakeTime, portTickType period) {
    kern::CoreLock lock;
    if (refused_in_interrupt("vTaskDelayUntil") || !previousWakeTime) {
        return;
    }
    portTickType now = xTaskGetTickCount();
    portTickType wake = *previousWakeTime + period;
    bool shouldDelay;
    if (now < *previousWakeTime) {
        // The tick count wrapped since the last wake.
        shouldDelay = wake < *previousWakeTime && wake > now;
    } else {
        shouldDelay = wake < *previousWakeTime || wake > now;
    }
    *previousWakeTime = wake;
    if (shouldDelay && can_block()) {
        block_current(nullptr, core.ticks + portTickType(wake - now));
    }
}

portTickType xTaskGetTickCount(void) {
    kern::CoreLock lock;
    return portTickType(core.ticks) + core.tickOffset;
}

void taskYIELD(void) {
    kern::CoreLock lock;
    if (refused_in_interrupt("taskYIELD") || !can_block()) {
        return;
    }
    rotate_current();
    request_switch();
    vTaskPreemptionPoint(kYieldCostUs);
}

void vTaskList(char *buffer) {
    kern::CoreLock lock;
    if (!buffer) {
        return;
    }
    if (refused_in_interrupt("vTaskList")) {
        *buffer = '\0';
        return;
    }
    ensure_state();
    char *out = put_text(buffer, "\r\n");
    for (int p = kMaxPriority; p >= 0; --p) {
        out = put_list(out, &core.ready[p], 'R');
    }
    out = put_list(out, &core.delayed, 'B');
    out = put_list(out, &core.waiting, 'B');
    out = put_list(out, &core.deleted, 'D');
    *out = '\0';
}
