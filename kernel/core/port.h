// What a port supplies to the kernel's core, and what the core gives it back.
// Internal to the kernel.
//
// The core (kernel/core) is the kernel written once: tasks and the scheduler,
// queues and binary semaphores, critical sections, the heap, vTaskList. It knows
// nothing of the processor it runs on. A port (kernel/port/<name>, chosen by the
// build's TWP_KERNEL_PORT; today "host") supplies the rest:
//
//   - port_context.h, found on the kernel's include path: `struct PortContext`
//     (a context's saved processor state and its stack), the arena charges of a
//     task control block and a queue header (kPortTcbBytes,
//     kPortQueueHeaderBytes), the arena's default size (kPortDefaultHeapBytes),
//     and the inline port_note_stack.
//   - the functions declared below;
//   - a tick source that calls kernel_tick() every 1/configTICK_RATE_HZ once
//     port_scheduler_starting() has run, and interrupt handlers that bracket
//     their work with port_interrupt_enter/leave;
//   - vPortYieldFromISR and whatever its side of the interrupt-safe calls needs,
//     and vTaskPreemptionPoint where kernel.h declares it (TWP_HOST_KERNEL);
//   - the call that boots the reset entry: it sets up core.main with
//     port_context_create (entry: the reset entry) and switches to it.
//
// Rules the core relies on: a switch is synchronous from the caller's view
// (port_switch returns when something switches back to `from`); no interrupt
// handler runs while core.cur holds a critical section; core.inInterrupt is
// above 0 exactly while interrupt context is active.
#pragma once

#include <stdint.h>

namespace kern {

struct Context;
struct Task;

// Makes `c` ready to start: when first switched to, it runs context_run(c) on a
// stack of its own. Returns false when there is no memory for it.
bool port_context_create(Context *c);

// Frees what port_context_create gave `c`; `c` is not running.
void port_context_destroy(Context *c);

// Saves the running context (core.cur) and resumes `to`, which becomes
// core.cur; nothing when `to` is running. With `forever` the running context
// will never be resumed.
void port_switch(Context *to, bool forever);

// The idle task's share when no other task is ready: wait for the next
// interrupt (on the host: let unit time pass to the next event), then let
// whatever it readied run.
void port_idle(void);

// vTaskStartScheduler is about to run the first task: arm the tick.
void port_scheduler_starting(void);

// Interrupt context begins / ends (core.inInterrupt up / down; the end may act
// on what the interrupt asked for).
void port_interrupt_enter(void);
void port_interrupt_leave(void);

// The running context has left its last critical section (after any switch
// asked for inside it was made).
void port_critical_left(Context *c);

// A task-only kernel call (named `call`) was made inside an interrupt handler
// and refused (core.refusedCalls counts it): the port reports it as it can.
void port_refused_call(const char *call);

// The fewest free stack words the task has had, as vTaskList reports them.
uint32_t port_stack_free_words(const Task *t);

// The reset entry returned without starting the scheduler.
[[noreturn]] void port_reset_entry_returned(void);

// Given by the core to the port.

// The body of every context: runs its entry, then ends it (a task is deleted;
// the reset entry returning ends the run through port_reset_entry_returned).
void context_run(Context *self);

// One tick: counts it, runs vApplicationTickHook in interrupt context, wakes
// the tasks whose delay ends, and turns the running task behind the other
// ready tasks of its priority (round robin).
void kernel_tick(void);

}  // namespace kern
