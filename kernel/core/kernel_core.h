// The kernel's core state and the scheduler's small steps, shared by the core's
// files and the port. Internal to the kernel. (The design and invariants of the
// scheduler are written in tasks.cpp, those of the queues in queues.cpp.)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>

#include "kernel.h"
#include "list.h"
#include "port.h"
#include "port_context.h"

namespace kern {

constexpr uint64_t kForever = UINT64_MAX;
constexpr uint32_t kMaxPriority = configMAX_PRIORITIES - 1;
constexpr size_t kNameBytes = 16;

struct Context {
    PortContext port;
    uint32_t critNesting = 0;
    void (*entry)(void *) = nullptr;
    void *param = nullptr;
    Task *task = nullptr;  // nullptr for the reset entry and the port's own
};

enum TaskState { TASK_READY, TASK_BLOCKED, TASK_DELETED };

struct Task {
    Context ctx;
    ListNode stateNode;
    ListNode eventNode;
    ListNode allNode;  // in core.all, creation order
    char name[kNameBytes];
    uint32_t priority;
    uint32_t number;
    uint32_t stackWords;
    TaskState state;
    bool timedOut;
    void *tcbBlock;
    void *stackBlock;
};

struct Queue {
    uint32_t magic;
    uint32_t length;
    uint32_t itemSize;
    uint32_t count;
    uint32_t readIndex;
    uint32_t writeIndex;
    uint8_t *storage;
    void *block;
    List sendWaiters;
    List receiveWaiters;
    Queue *nextQueue;  // core.queues, newest first
};

struct Core {
    // Contexts.
    Context outside;  // stands for cur outside a run (module tests without a kernel)
    Context main;     // the reset entry
    Context *cur = nullptr;
    bool schedulerRunning = false;

    // Tasks.
    List all;  // every task not yet freed, creation order
    List ready[configMAX_PRIORITIES];
    uint32_t readyMask = 0;
    List delayed;
    List waiting;
    List deleted;
    Task *idle = nullptr;
    uint32_t taskNumbers = 0;
    bool switchPending = false;
    // Counts every task made ready: a port that remembers "nothing is ready but
    // the running task" checks it to see that the answer still holds.
    uint32_t readyPushes = 0;
    Queue *queues = nullptr;  // every queue, newest first

    // Ticks.
    uint64_t ticks = 0;  // since the scheduler started
    uint32_t tickOffset = 0;

    // The depth of interrupt context (kept by the port).
    int inInterrupt = 0;

    // Task-only calls refused inside an interrupt handler (since the last
    // configure), and the last one's name.
    uint32_t refusedCalls = 0;
    const char *lastRefusedCall = nullptr;
};

extern Core core;

// Sets the core up the first time it is used.
void ensure_state();

// A fresh kernel for a run: no queues, the tick count at `startTicks`.
void core_configure(uint32_t startTicks);
// Discards every task, the reset entry's context and the queues' waiters.
void core_discard_run();
// Frees every queue (they outlive the run that made them).
void free_queues();

// The core's records (a task, a queue) live in the host's own memory on a port
// whose arena only stands for the target's (kPortRecordsInArena false; the
// arena is charged the target's sizes), else inside the arena block the
// record is charged: `block` of at least record_bytes<T>(charged) bytes.
template <class T>
constexpr size_t record_bytes(size_t charged) {
    return kPortRecordsInArena && sizeof(T) > charged ? (sizeof(T) + 7) & ~size_t(7) : charged;
}

template <class T>
T *record_new(void *block) {
    if constexpr (kPortRecordsInArena) {
        return new (block) T();
    } else {
        (void)block;
        return new (std::nothrow) T();
    }
}

template <class T>
void record_delete(T *record) {
    if constexpr (kPortRecordsInArena) {
        record->~T();
    } else {
        delete record;
    }
}

inline Task *cur_task() {
    return core.cur->task;
}

inline bool can_switch() {
    return core.schedulerRunning && core.inInterrupt == 0 && core.cur->critNesting == 0;
}

// A kernel call may wait only in a task, outside interrupts and once running.
inline bool can_block() {
    return core.schedulerRunning && core.inInterrupt == 0 && cur_task() != nullptr;
}

// A call that only a task (or the reset entry) may make, made inside an
// interrupt handler: counted, reported by the port, and the caller returns its
// failure value without touching the kernel's state. False outside handlers.
inline bool refused_in_interrupt(const char *call) {
    if (core.inInterrupt == 0) {
        return false;
    }
    core.refusedCalls++;
    core.lastRefusedCall = call;
    port_refused_call(call);
    return true;
}

// Switches from the running context to `to` (the port's switch, port.h). With
// `forever` the running context will never be resumed.
inline void switch_to(Context *to, bool forever) {
    port_switch(to, forever);
}

inline void ready_push(Task *t) {
    core.readyPushes++;
    t->state = TASK_READY;
    list_push_back(&core.ready[t->priority], &t->stateNode);
    core.readyMask |= 1u << t->priority;
}

inline void ready_remove(Task *t) {
    list_remove(&t->stateNode);
    if (core.ready[t->priority].count == 0) {
        core.readyMask &= ~(1u << t->priority);
    }
}

inline Task *highest_ready() {
    if (!core.readyMask) {
        return nullptr;
    }
    int p = 31 - __builtin_clz(core.readyMask);
    return list_first(&core.ready[p]);
}

// A blocked task becomes ready: off the delayed or waiting list and any queue.
inline void make_ready(Task *t, bool timedOut) {
    list_remove(&t->stateNode);
    list_remove(&t->eventNode);
    t->timedOut = timedOut;
    ready_push(t);
}

// The running task goes behind the other ready tasks of its priority.
inline void rotate_current() {
    Task *t = cur_task();
    if (t && t->state == TASK_READY && core.ready[t->priority].count > 1) {
        list_remove(&t->stateNode);
        list_push_back(&core.ready[t->priority], &t->stateNode);
    }
}

// Runs the highest-priority ready task, now if the running context may switch,
// else when it may.
inline void request_switch() {
    if (!core.schedulerRunning) {
        return;
    }
    if (!can_switch()) {
        core.switchPending = true;
        return;
    }
    core.switchPending = false;
    Task *next = highest_ready();
    if (next && &next->ctx != core.cur) {
        switch_to(&next->ctx, false);
    }
}

// Blocks the running task on `waiters` (may be nullptr) until `wakeTick`
// (kForever: no time-out). Returns true when the time-out ended the wait.
bool block_current(List *waiters, uint64_t wakeTick);

}  // namespace kern
