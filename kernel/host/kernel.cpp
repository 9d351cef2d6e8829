// The host kernel: the firmware's tasks, queues, time and critical sections,
// running on one host thread in unit time.
//
// Design
// ------
// Every task is a coroutine with a host stack of its own, mmap'd with a guard
// page below it; the reset entry runs in one more such context, "main".
// Only one context runs at a time, and all of them run on the host thread that
// called kernel_host_boot, so the firmware sees a single-core processor. A switch
// goes from the running context straight to the next one (context_switch.h: the
// kernel's own routine on x86-64, swapcontext elsewhere); there is no scheduler
// context in between. The caller of kernel_host_boot keeps its own
// context ("boot"); a stop switches back to it and never returns to the stopped
// context.
//
// Time is virtual. The processor is infinitely fast: running code takes no unit
// time unless it says so with vTaskPreemptionPoint (or yields, which is charged
// one microsecond so a task that spins on taskYIELD still lets time pass). Unit
// time otherwise moves only in the idle task, when every other task waits: it
// runs the pollers (once a tick), then jumps to the next event. Events are the tick (every
// 5000 us once the scheduler has started) and the interrupts the board schedules
// with kernel_host_schedule; events due at the same time run in the order they
// were scheduled (the tick is scheduled when the previous tick runs). In
// real-time mode the jump waits for the event's wall time, sleeping on an
// eventfd that kernel_host_wake and an asynchronous kernel_host_stop write to;
// the host wakes on whole multiples of 20 ms of unit time and runs what is due
// by then, each event at its own unit time.
//
// Bursts: an event that hands a run of items to the unit (a line's bytes) may
// move time on inside itself, item by item, while nothing else would happen
// before the next item (kernel_host_advance_in_event). In fast mode an event
// due before that item runs inside the burst, at its own time, with the order
// it would have had as an event after the burst's own event for the item; so
// two lines' interleaved bursts go on in one event. The answer "nothing before
// unit time H" is remembered while no task is made ready and no earlier event
// is scheduled, so most items cost a comparison.
//
// Scheduling is the target's: the running task is the head of the highest
// non-empty ready list. A task made ready goes to the tail of its priority's
// list; when it outranks the running task the switch happens inside the kernel
// call that readied it. On a tick, a running task that shares its priority with
// other ready tasks moves to the tail (round robin); the switch happens when the
// tick's interrupt returns, which on the host is inside the task's preemption
// point. A task preempted by a higher one stays at the head of its list.
//
// Invariants
// ----------
//   - g.cur is the running context. Once the scheduler runs, g.cur is a task and
//     that task is READY, except while it is switching away after blocking,
//     ending or stopping.
//   - A READY task is in exactly one ready list (its priority's) through its
//     stateNode; a BLOCKED task is in g.delayed (sorted by wake tick, FIFO among
//     equal ticks) or g.waiting (no time-out) through stateNode, and in at most
//     one queue's waiter list (sorted by priority, FIFO within one) through
//     eventNode; a DELETED task is in g.deleted until the idle task frees it.
//   - Bit p of g.readyMask is set exactly when ready list p is not empty. The
//     idle task is always ready, so some task is always ready.
//   - No event runs and no task switch happens while the running context holds
//     a critical section or while interrupt context is active (g.inInterrupt >
//     0); a switch asked for then is remembered (g.switchPending) and made when
//     the last critical section is left or the interrupt returns. Time charged
//     inside a critical section is charged when the last one is left. Nesting is
//     kept per context, as the target saves it with the task's registers, so a
//     task that blocks inside a critical section gets its nesting back when it
//     resumes.
//   - Unit time never goes back and never passes the end of the run.
//   - Scheduling depends only on unit state (never on the wall clock or host
//     thread timing): in fast mode two runs of the same firmware with the same
//     input are identical.
//
// Arena charges: a task costs a target-sized control block (KERNEL_TCB_BYTES)
// and its target stack (stack words x 4); a queue costs one block of
// KERNEL_QUEUE_HEADER_BYTES plus length x item size. The host stacks and the
// host records behind handles live outside the arena.
//
// Stack high-water mark: the deepest stack pointer a task had at a kernel call
// it made itself (a switch away, a critical section) marks its deepest use; the
// interrupt models, which on the host run on whichever stack is current, are left
// out, since the target runs interrupts on a stack of their own. A task that has
// made no such call yet falls back to scanning its zero-filled host stack up from
// the bottom for the lowest non-zero byte. The host
// bytes used are turned into target words at one 32-bit target word per 16 host
// bytes (a 64-bit host frame keeps 8-byte slots, 16-byte aligned, plus the host
// kernel's own switch frames); vTaskList reports stack words minus that, never
// below 0.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "context_switch.h"
#include "kernel.h"
#include "kernel_heap.h"
#include "kernel_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNEL_ASAN 1
#endif
#endif
#ifdef KERNEL_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// The firmware defines the tick hook; kernel tests that don't get this one.
__attribute__((weak)) void vApplicationTickHook(void) {}

namespace {

constexpr uint64_t kTickUs = 1000000u / configTICK_RATE_HZ;
constexpr uint64_t kForever = UINT64_MAX;
constexpr uint32_t kMaxPriority = configMAX_PRIORITIES - 1;
constexpr size_t kNameBytes = 16;
constexpr uint64_t kYieldCostUs = 1;
// In real-time mode, a unit that falls this far behind the wall clock (a host
// that was stopped in a debugger, say) picks the wall clock up from where it is
// instead of racing to catch up.
constexpr int64_t kMaxLagNs = 100 * 1000 * 1000;
// In real-time mode the host wakes on whole multiples of this much unit time
// and runs everything due by then, each at its own unit time: unit time then
// trails the wall clock by up to this much, and the host wakes 50 times a
// second rather than for every tick and byte. Input from another thread
// (kernel_host_wake) still ends a sleep at once.
constexpr uint64_t kRealtimeWakeUs = 20000;
constexpr uint32_t kQueueMagic = 0x51554555u;

struct Task;

// Intrusive doubly linked list with a sentinel; `key` orders sorted lists.
struct ListNode {
    ListNode *prev = nullptr;
    ListNode *next = nullptr;
    struct List *in = nullptr;
    Task *owner = nullptr;
    uint64_t key = 0;
};

struct List {
    ListNode head;
    uint32_t count = 0;
};

void list_init(List *l) {
    l->head.prev = l->head.next = &l->head;
    l->head.in = l;
    l->count = 0;
}

void list_insert_before(ListNode *at, ListNode *n) {
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
    n->in = at->in;
    n->in->count++;
}

void list_push_back(List *l, ListNode *n) {
    list_insert_before(&l->head, n);
}

// After every node whose key is not greater: sorted, FIFO among equal keys.
void list_insert_sorted(List *l, ListNode *n) {
    ListNode *at = l->head.next;
    while (at != &l->head && at->key <= n->key) {
        at = at->next;
    }
    list_insert_before(at, n);
}

void list_remove(ListNode *n) {
    if (!n->in) {
        return;
    }
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->in->count--;
    n->in = nullptr;
    n->prev = n->next = nullptr;
}

Task *list_first(List *l) {
    return l->count ? l->head.next->owner : nullptr;
}

struct Context {
    SwitchContext sw;
    void *map = nullptr;  // the mapping, guard page included
    size_t mapBytes = 0;
    void *stackLo = nullptr;  // lowest usable stack byte
    size_t stackBytes = 0;
    void *fakeStack = nullptr;  // AddressSanitizer's record of this fiber
    uint32_t critNesting = 0;
    uint64_t pendingChargeUs = 0;  // charged inside a critical section
    void (*entry)(void *) = nullptr;
    void *param = nullptr;
    Task *task = nullptr;     // nullptr for main and boot
    uintptr_t deepestSp = 0;  // lowest stack address seen at a kernel call; 0: none yet
};

// Notes how deep the running context's stack is at a kernel call made by task
// code (not by the interrupt models, which run on whichever stack is current but
// have a stack of their own on the target).
inline void note_stack_depth(Context *c) {
    if (c != nullptr && c->task != nullptr) {
        uintptr_t sp = uintptr_t(__builtin_frame_address(0));
        if (c->deepestSp == 0 || sp < c->deepestSp) {
            c->deepestSp = sp;
        }
    }
}

enum TaskState { TASK_READY, TASK_BLOCKED, TASK_DELETED };

struct Task {
    Context ctx;
    ListNode stateNode;
    ListNode eventNode;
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
};

struct Event {
    uint64_t atUs;
    uint32_t id;  // also the scheduling order
    KernelEventFn fn;
    void *context;
};

struct Poller {
    KernelPollFn fn;
    void *context;
};

struct KernelState {
    // Configuration of the run.
    KernelClockMode clock = KERNEL_CLOCK_FAST;
    uint64_t endUs = kForever;
    uint32_t startTicks = 0;

    // Contexts.
    Context boot;
    Context main;
    Context outside;  // stands for g.cur outside a run (module tests without a kernel)
    Context *cur = nullptr;
    bool booted = false;
    pthread_t thread{};
    bool schedulerRunning = false;

    // Tasks.
    std::vector<Task *> tasks;  // creation order
    List ready[configMAX_PRIORITIES];
    uint32_t readyMask = 0;
    List delayed;
    List waiting;
    List deleted;
    Task *idle = nullptr;
    uint32_t taskNumbers = 0;
    bool switchPending = false;
    std::vector<Queue *> queues;

    // Time.
    uint64_t nowUs = 0;
    uint64_t ticks = 0;                // since the scheduler started
    uint64_t polledAtTick = kForever;  // the tick of the last round of pollers
    bool pollWanted = false;           // real time: woken, poll before the next tick
    uint32_t tickOffset = 0;
    bool tickArmed = false;
    uint64_t tickAtUs = 0;
    uint32_t tickOrder = 0;
    // The pending events: a heap, earliest first, and in front of it the
    // earliest one on its own when hasSoonest (see events_push).
    std::vector<Event> events;
    Event soonest{};
    bool hasSoonest = false;
    uint32_t eventIds = 0;
    std::vector<Poller> pollers;
    int inInterrupt = 0;
    // While an event runs: the latest unit time it may move on to (the end of the
    // running task's charged time, or of the run).
    bool inEvent = false;
    uint64_t eventLimitUs = 0;
    // Fast mode, while an event runs: the latest unit time it may move on to
    // without looking at the tick, the events and the ready tasks again. Valid
    // while horizonValid is set and no task has been made ready since it was
    // worked out (readyPushes still horizonPushes); an event scheduled inside the
    // event lowers it, a cancelled one leaves it lower than it need be.
    bool horizonValid = false;
    uint64_t horizonUs = 0;
    uint32_t readyPushes = 0;
    uint32_t horizonPushes = 0;
    // Fast mode: an event due before the next item of a burst runs inside the
    // burst (see kernel_host_advance_in_event). While one does, `nested` is set;
    // the burst's place in the order is reservedId, the id its own event for the
    // item at reservedAtUs would have had, which it gets if it has to schedule
    // that event after all.
    bool nestEvents = true;
    bool nested = false;
    uint32_t reservedId = 0;
    uint64_t reservedAtUs = 0;
    bool stopPending = false;
    int stopPendingReason = 0;
    int stopReason = KERNEL_STOP_REQUESTED;

    // Real-time pacing: unit time unitAnchorUs is wall time wallAnchorNs.
    uint64_t unitAnchorUs = 0;
    int64_t wallAnchorNs = 0;
};

KernelState g;
bool g_initialised = false;

void free_queues();

// Queues outlive the run that made them (host code may still read them after a
// stop) and go with the next configure; the last run's go when the process ends.
struct FreeQueuesAtExit {
    ~FreeQueuesAtExit() { free_queues(); }
} g_freeQueuesAtExit;
std::atomic<bool> g_booted{false};  // read by other threads' kernel_host_stop
std::atomic<bool> g_asyncStop{false};
std::atomic<int> g_asyncReason{-1};  // -1: none yet; the first reason given wins
int g_wakeFd = -1;

// ---- State ------------------------------------------------------------------

void state_init() {
    for (List &l : g.ready) {
        list_init(&l);
    }
    list_init(&g.delayed);
    list_init(&g.waiting);
    list_init(&g.deleted);
    g.cur = &g.outside;
    g_initialised = true;
}

void ensure_state() {
    if (!g_initialised) {
        state_init();
    }
}

void ensure_wake_fd() {
    if (g_wakeFd < 0) {
        g_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
}

Task *cur_task() {
    return g.cur->task;
}

bool can_switch() {
    return g.schedulerRunning && g.inInterrupt == 0 && g.cur->critNesting == 0;
}

// A kernel call may wait only in a task, outside interrupts and once running.
bool can_block() {
    return g.schedulerRunning && g.inInterrupt == 0 && cur_task() != nullptr;
}

// ---- Contexts ---------------------------------------------------------------

void context_finished(Context *self);

void context_start() {
#ifdef KERNEL_ASAN
    const void *fromBottom = nullptr;
    size_t fromSize = 0;
    __sanitizer_finish_switch_fiber(nullptr, &fromBottom, &fromSize);
    if (!g.boot.stackLo) {
        g.boot.stackLo = const_cast<void *>(fromBottom);
        g.boot.stackBytes = fromSize;
    }
#endif
    Context *self = g.cur;
    self->entry(self->param);
    context_finished(self);
}

bool context_create(Context *c, void (*entry)(void *), void *param) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t mapBytes = KERNEL_HOST_STACK_BYTES + page;
    void *map = mmap(nullptr, mapBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) {
        return false;
    }
    mprotect(map, page, PROT_NONE);
    c->map = map;
    c->mapBytes = mapBytes;
    c->stackLo = static_cast<char *>(map) + page;
    c->stackBytes = KERNEL_HOST_STACK_BYTES;
    c->entry = entry;
    c->param = param;
    switch_make(&c->sw, c->stackLo, c->stackBytes, context_start);
    return true;
}

void context_destroy(Context *c) {
    if (c->map) {
#ifdef KERNEL_ASAN
        // Frames abandoned on this stack leave poisoned shadow behind; a later
        // mapping at the same address must not inherit it.
        ASAN_UNPOISON_MEMORY_REGION(c->stackLo, c->stackBytes);
#endif
        munmap(c->map, c->mapBytes);
    }
    c->map = nullptr;
    c->stackLo = nullptr;
}

// Switches from the running context to `to`. With `forever` the running context
// will never be resumed.
void switch_to(Context *to, bool forever) {
    Context *from = g.cur;
    if (from == to) {
        return;
    }
    if (g.inInterrupt == 0) {
        note_stack_depth(from);
    }
    g.cur = to;
#ifdef KERNEL_ASAN
    __sanitizer_start_switch_fiber(forever ? nullptr : &from->fakeStack, to->stackLo,
                                   to->stackBytes);
#else
    (void)forever;
#endif
    switch_swap(&from->sw, &to->sw);
#ifdef KERNEL_ASAN
    __sanitizer_finish_switch_fiber(from->fakeStack, nullptr, nullptr);
#endif
}

[[noreturn]] void stop_now(int reason) {
    g.stopReason = reason;
    switch_to(&g.boot, true);
    __builtin_unreachable();
}

void clear_async_stop() {
    g_asyncStop.store(false);
    g_asyncReason.store(-1);
}

void check_async_stop() {
    if (g_asyncStop.load(std::memory_order_acquire)) {
        stop_now(g_asyncReason.load(std::memory_order_acquire));
    }
}

// ---- Ready lists --------------------------------------------------------------

void ready_push(Task *t) {
    g.readyPushes++;
    t->state = TASK_READY;
    list_push_back(&g.ready[t->priority], &t->stateNode);
    g.readyMask |= 1u << t->priority;
}

void ready_remove(Task *t) {
    list_remove(&t->stateNode);
    if (g.ready[t->priority].count == 0) {
        g.readyMask &= ~(1u << t->priority);
    }
}

Task *highest_ready() {
    if (!g.readyMask) {
        return nullptr;
    }
    int p = 31 - __builtin_clz(g.readyMask);
    return list_first(&g.ready[p]);
}

// A blocked task becomes ready: off the delayed or waiting list and any queue.
void make_ready(Task *t, bool timedOut) {
    list_remove(&t->stateNode);
    list_remove(&t->eventNode);
    t->timedOut = timedOut;
    ready_push(t);
}

// The running task goes behind the other ready tasks of its priority.
void rotate_current() {
    Task *t = cur_task();
    if (t && t->state == TASK_READY && g.ready[t->priority].count > 1) {
        list_remove(&t->stateNode);
        list_push_back(&g.ready[t->priority], &t->stateNode);
    }
}

// Runs the highest-priority ready task, now if the running context may switch,
// else when it may.
void request_switch() {
    if (!g.schedulerRunning) {
        return;
    }
    if (!can_switch()) {
        g.switchPending = true;
        return;
    }
    g.switchPending = false;
    Task *next = highest_ready();
    if (next && &next->ctx != g.cur) {
        switch_to(&next->ctx, false);
    }
}

// The running task has left the ready lists: switch whatever the nesting.
void switch_away(bool forever) {
    g.switchPending = false;
    switch_to(&highest_ready()->ctx, forever);
}

// Blocks the running task on `waiters` (may be nullptr) until `wakeTick` (kForever:
// no time-out). Returns true when the time-out ended the wait.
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
        list_push_back(&g.waiting, &t->stateNode);
    } else {
        t->stateNode.key = wakeTick;
        list_insert_sorted(&g.delayed, &t->stateNode);
    }
    switch_away(false);
    return t->timedOut;
}

// ---- Events -------------------------------------------------------------------

// The heap's order (the earliest event on top); a function object, so the heap
// routines inline it.
struct EventLater {
    bool operator()(const Event &a, const Event &b) const {
        return a.atUs != b.atUs ? a.atUs > b.atUs : a.id > b.id;
    }
};
constexpr EventLater event_later{};

// The pending events as one set. The earliest may be kept in g.soonest rather
// than the heap: a burst's next item is mostly scheduled and taken again before
// anything else is, and so goes in and out without the heap's work.
// Invariant: while g.hasSoonest, g.soonest comes before every event in the heap.
bool events_empty() {
    return !g.hasSoonest && g.events.empty();
}

const Event &events_front() {
    return g.hasSoonest ? g.soonest : g.events.front();
}

Event events_pop() {
    if (g.hasSoonest) {
        g.hasSoonest = false;
        return g.soonest;
    }
    std::pop_heap(g.events.begin(), g.events.end(), event_later);
    Event e = g.events.back();
    g.events.pop_back();
    return e;
}

void heap_push(const Event &e) {
    g.events.push_back(e);
    std::push_heap(g.events.begin(), g.events.end(), event_later);
}

void events_push(const Event &e) {
    if (g.hasSoonest) {
        if (event_later(g.soonest, e)) {
            heap_push(g.soonest);
            g.soonest = e;
        } else {
            heap_push(e);
        }
    } else if (g.events.empty() || event_later(g.events.front(), e)) {
        g.soonest = e;
        g.hasSoonest = true;
    } else {
        heap_push(e);
    }
}

void events_clear() {
    std::vector<Event>().swap(g.events);
    g.hasSoonest = false;
}

void drop_cancelled_events() {
    while (!events_empty() && !events_front().fn) {
        events_pop();
    }
}

uint64_t next_event_us() {
    drop_cancelled_events();
    uint64_t next = kForever;
    if (!events_empty()) {
        next = events_front().atUs;
    }
    if (g.tickArmed && g.tickAtUs < next) {
        next = g.tickAtUs;
    }
    return next;
}

void enter_interrupt() {
    g.inInterrupt++;
}

void leave_interrupt() {
    g.inInterrupt--;
    if (g.inInterrupt == 0 && g.stopPending) {
        g.stopPending = false;
        stop_now(g.stopPendingReason);
    }
}

void run_tick() {
    g.ticks++;
    enter_interrupt();
    vApplicationTickHook();
    leave_interrupt();
    while (g.delayed.count && g.delayed.head.next->key <= g.ticks) {
        make_ready(list_first(&g.delayed), true);
    }
    rotate_current();
}

// Runs every event due by now, in order, in interrupt context.
void dispatch_due_events() {
    for (;;) {
        drop_cancelled_events();
        bool haveEvent = !events_empty() && events_front().atUs <= g.nowUs;
        bool haveTick = g.tickArmed && g.tickAtUs <= g.nowUs;
        if (!haveEvent && !haveTick) {
            return;
        }
        if (haveTick && (!haveEvent || g.tickAtUs < events_front().atUs ||
                         (g.tickAtUs == events_front().atUs && g.tickOrder < events_front().id))) {
            g.tickAtUs += kTickUs;
            g.tickOrder = ++g.eventIds;
            run_tick();
            continue;
        }
        const Event e = events_pop();
        enter_interrupt();
        g.inEvent = true;
        g.horizonValid = false;
        e.fn(e.context);
        g.inEvent = false;
        g.horizonValid = false;
        g.reservedId = 0;
        leave_interrupt();
    }
}

// The unit time the wall clock has reached (real-time mode).
uint64_t wall_unit_us();

void run_pollers() {
    // Outside input is taken once a tick (and in real time after a wake): the
    // unit does not look at its sources between the bytes of a line.
    if (g.schedulerRunning) {
        if (g.polledAtTick == g.ticks && !g.pollWanted) {
            return;
        }
        g.polledAtTick = g.ticks;
        g.pollWanted = false;
    }
    int mayBlock = g.clock == KERNEL_CLOCK_FAST ? 1 : 0;
    enter_interrupt();
    for (size_t i = 0; i < g.pollers.size(); ++i) {
        g.pollers[i].fn(g.pollers[i].context, mayBlock);
    }
    leave_interrupt();
}

int64_t wall_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t wall_unit_us() {
    const int64_t ns = wall_ns() - g.wallAnchorNs;
    return g.unitAnchorUs + (ns > 0 ? uint64_t(ns) / 1000u : 0u);
}

void anchor_wall_clock() {
    g.unitAnchorUs = g.nowUs;
    g.wallAnchorNs = wall_ns();
}

void drain_wake_fd() {
    uint64_t value;
    while (read(g_wakeFd, &value, sizeof value) > 0) {
    }
}

// Real-time mode: waits until the wall time of unit time `atUs`, or of the next
// whole multiple of kRealtimeWakeUs when that is still ahead. Returns false when
// woken before it (new input, or a stop).
bool sleep_until(uint64_t atUs) {
    int64_t deadline = g.wallAnchorNs + int64_t(atUs - g.unitAnchorUs) * 1000;
    for (;;) {
        int64_t now = wall_ns();
        if (now >= deadline) {
            if (now - deadline > kMaxLagNs) {
                g.unitAnchorUs = atUs;
                g.wallAnchorNs = now;
            }
            return true;
        }
        const uint64_t wakeUs = (atUs + kRealtimeWakeUs - 1) / kRealtimeWakeUs * kRealtimeWakeUs;
        const int64_t wake = g.wallAnchorNs + int64_t(wakeUs - g.unitAnchorUs) * 1000;
        int64_t left = wake - now;
        timespec timeout{time_t(left / 1000000000), long(left % 1000000000)};
        pollfd p{g_wakeFd, POLLIN, 0};
        int n = ppoll(&p, 1, &timeout, nullptr);
        if (n > 0) {
            drain_wake_fd();
            g.pollWanted = true;
            return false;
        }
        if (n < 0 && errno != EINTR) {
            return true;
        }
    }
}

// The idle task's share: every other task waits, so unit time moves on to the
// next event (or the end of the run).
void let_time_pass() {
    for (;;) {
        check_async_stop();
        run_pollers();
        if (highest_ready() != g.idle) {
            request_switch();
            return;
        }
        uint64_t at = next_event_us();
        if (g.clock == KERNEL_CLOCK_REALTIME && !sleep_until(std::min(at, g.endUs))) {
            continue;  // woken: new input for the pollers
        }
        if (at > g.endUs) {
            g.nowUs = g.endUs;
            stop_now(KERNEL_STOP_REQUESTED);
        }
        g.nowUs = at;
        g.eventLimitUs = g.endUs;
        dispatch_due_events();
        request_switch();
        return;
    }
}

// Charges `us` of processor time to the running context, running the events the
// time reaches and letting higher-priority tasks (and, after a tick, equal ones)
// run before it returns.
void charge(uint64_t us) {
    check_async_stop();
    uint64_t remaining = us;
    for (;;) {
        uint64_t at = next_event_us();
        uint64_t target = g.nowUs + remaining;
        if (std::min(at, target) > g.endUs) {
            if (g.clock == KERNEL_CLOCK_REALTIME && !sleep_until(g.endUs)) {
                run_pollers();
                check_async_stop();
                continue;
            }
            g.nowUs = g.endUs;
            stop_now(KERNEL_STOP_REQUESTED);
        }
        if (at > target) {
            g.nowUs = target;
            return;
        }
        run_pollers();
        if (g.clock == KERNEL_CLOCK_REALTIME && !sleep_until(at)) {
            check_async_stop();
            continue;
        }
        g.nowUs = at;
        g.eventLimitUs = std::min(target, g.endUs);
        dispatch_due_events();
        remaining = target - g.nowUs;  // an event may have moved time on
        request_switch();
        check_async_stop();
    }
}

// ---- Task bodies and ends -------------------------------------------------------

void free_task(Task *t) {
    vPortFree(t->stackBlock);
    vPortFree(t->tcbBlock);
    context_destroy(&t->ctx);
    delete t;
}

// Frees the tasks whose function returned, as the target's idle task does.
void reap_deleted() {
    while (g.deleted.count) {
        Task *t = list_first(&g.deleted);
        list_remove(&t->stateNode);
        g.tasks.erase(std::find(g.tasks.begin(), g.tasks.end(), t));
        free_task(t);
    }
}

void idle_task(void *) {
    for (;;) {
        reap_deleted();
        if (g.ready[tskIDLE_PRIORITY].count > 1) {
            rotate_current();
            request_switch();
            continue;
        }
        let_time_pass();
    }
}

void context_finished(Context *self) {
    Task *t = self->task;
    if (!t) {
        // The reset entry returned without a running scheduler: the run is over.
        stop_now(KERNEL_STOP_REQUESTED);
    }
    // A task function returned: the task is deleted; the idle task frees it.
    ready_remove(t);
    t->state = TASK_DELETED;
    list_push_back(&g.deleted, &t->stateNode);
    switch_away(true);
}

// ---- Teardown -------------------------------------------------------------------

void discard_run() {
    for (Task *t : g.tasks) {
        free_task(t);
    }
    std::vector<Task *>().swap(g.tasks);
    context_destroy(&g.main);
    for (Queue *q : g.queues) {
        list_init(&q->sendWaiters);
        list_init(&q->receiveWaiters);
    }
    events_clear();
    std::vector<Poller>().swap(g.pollers);
    for (List &l : g.ready) {
        list_init(&l);
    }
    list_init(&g.delayed);
    list_init(&g.waiting);
    list_init(&g.deleted);
    g.readyMask = 0;
    g.idle = nullptr;
    g.schedulerRunning = false;
    g.tickArmed = false;
    g.booted = false;
    g.inInterrupt = 0;
    g.inEvent = false;
    g.horizonValid = false;
    g.nested = false;
    g.reservedId = 0;
    g.outside.critNesting = 0;
    g.cur = &g.outside;
}

void free_queues() {
    for (Queue *q : g.queues) {
        delete q;
    }
    std::vector<Queue *>().swap(g.queues);
}

// ---- Queues ---------------------------------------------------------------------

Queue *as_queue(xQueueHandle handle) {
    Queue *q = static_cast<Queue *>(handle);
    return q && q->magic == kQueueMagic ? q : nullptr;
}

uint64_t wake_tick_for(portTickType wait) {
    return wait == portMAX_DELAY ? kForever : g.ticks + wait;
}

// Wakes the first waiter of `waiters`; reports in `woken` a task that outranks
// the running one. Returns whether a task was woken (with none, the running task
// is still the highest ready one: nothing to switch to).
bool wake_one(List *waiters, portBASE_TYPE *woken) {
    Task *t = list_first(waiters);
    if (!t) {
        return false;
    }
    make_ready(t, false);
    Task *running = cur_task();
    if (woken && (!running || t->priority > running->priority)) {
        *woken = pdTRUE;
    }
    return true;
}

// Items larger than a byte are copied out of line: inlined into a caller whose
// item is one byte (at link-time optimisation), the copy would be dead code that
// GCC still reports as overflowing the caller's byte.
// Pointer-sized items (the record queues' messages) take one move.
[[gnu::noinline]] void copy_item_bytes(void *to, const void *from, uint32_t size) {
    if (size == sizeof(void *)) {
        memcpy(to, from, sizeof(void *));
    } else {
        memcpy(to, from, size);
    }
}

// One item into or out of a queue's storage; byte queues (the serial ports) are
// most of the traffic.
inline void copy_item(void *to, const void *from, uint32_t size) {
    if (size == 1) {
        *static_cast<uint8_t *>(to) = *static_cast<const uint8_t *>(from);
    } else {
        copy_item_bytes(to, from, size);
    }
}

// The item at the write index in (the queue has room) / at the read index out
// (it holds one).
inline void store_item(Queue *q, const void *item) {
    if (q->itemSize) {
        copy_item(q->storage + size_t(q->writeIndex) * q->itemSize, item, q->itemSize);
    }
    q->writeIndex = q->writeIndex + 1 == q->length ? 0 : q->writeIndex + 1;
    q->count++;
}

inline void load_item(Queue *q, void *item) {
    if (q->itemSize) {
        copy_item(item, q->storage + size_t(q->readIndex) * q->itemSize, q->itemSize);
    }
    q->readIndex = q->readIndex + 1 == q->length ? 0 : q->readIndex + 1;
    q->count--;
}

portBASE_TYPE queue_send(Queue *q, const void *item, portTickType wait, bool fromIsr,
                         portBASE_TYPE *woken) {
    if (!q || (q->itemSize && !item)) {
        return pdFALSE;
    }
    uint64_t wakeTick = wake_tick_for(wait);
    for (;;) {
        if (q->count < q->length) {
            store_item(q, item);
            if (wake_one(&q->receiveWaiters, woken) && !fromIsr) {
                request_switch();
            }
            return pdTRUE;
        }
        if (fromIsr || wait == 0 || !can_block() || g.ticks >= wakeTick) {
            return pdFALSE;
        }
        block_current(&q->sendWaiters, wakeTick);
    }
}

portBASE_TYPE queue_receive(Queue *q, void *item, portTickType wait, bool fromIsr,
                            portBASE_TYPE *woken) {
    if (!q || (q->itemSize && !item)) {
        return pdFALSE;
    }
    uint64_t wakeTick = wake_tick_for(wait);
    for (;;) {
        if (q->count > 0) {
            load_item(q, item);
            if (wake_one(&q->sendWaiters, woken) && !fromIsr) {
                request_switch();
            }
            return pdTRUE;
        }
        if (fromIsr || wait == 0 || !can_block() || g.ticks >= wakeTick) {
            return pdFALSE;
        }
        block_current(&q->receiveWaiters, wakeTick);
    }
}

// ---- vTaskList ------------------------------------------------------------------

// The host bytes the task's stack has used at its deepest, found by scanning the
// zero-filled stack up from its bottom. Not instrumented: it reads stack memory
// that AddressSanitizer may still hold poisoned.
#if defined(KERNEL_ASAN)
__attribute__((no_sanitize_address))
#endif
size_t
stack_used_bytes(const Context *c) {
    const volatile uint64_t *w = static_cast<const volatile uint64_t *>(c->stackLo);
    size_t words = c->stackBytes / sizeof(uint64_t);
    size_t i = 0;
    while (i < words && w[i] == 0) {
        ++i;
    }
    return (words - i) * sizeof(uint64_t);
}

constexpr size_t kHostBytesPerTargetWord = 16;

uint32_t stack_free_words(const Task *t) {
    const Context *c = &t->ctx;
    const uintptr_t top = uintptr_t(c->stackLo) + c->stackBytes;
    const size_t usedBytes =
        c->deepestSp != 0 && c->deepestSp < top ? top - c->deepestSp : stack_used_bytes(c);
    size_t usedWords = (usedBytes + kHostBytesPerTargetWord - 1) / kHostBytesPerTargetWord;
    return usedWords >= t->stackWords ? 0 : uint32_t(t->stackWords - usedWords);
}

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
    out = put_decimal(out, stack_free_words(t));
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

// ---- Tasks ----------------------------------------------------------------------

portBASE_TYPE xTaskCreate(pdTASK_CODE code, const char *name, uint16_t stackWords, void *parameters,
                          portUBASE_TYPE priority, xTaskHandle *created) {
    ensure_state();
    if (!code) {
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    void *tcb = pvPortMalloc(KERNEL_TCB_BYTES);
    void *stack = tcb ? pvPortMalloc(size_t(stackWords) * 4u) : nullptr;
    Task *t = stack ? new (std::nothrow) Task() : nullptr;
    if (!t || !context_create(&t->ctx, code, parameters)) {
        delete t;
        vPortFree(stack);
        vPortFree(tcb);
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    t->ctx.task = t;
    t->stateNode.owner = t;
    t->eventNode.owner = t;
    size_t n = 0;
    for (; name && name[n] && n + 1 < kNameBytes; ++n) {
        t->name[n] = name[n];
    }
    t->name[n] = '\0';
    t->priority = priority > kMaxPriority ? kMaxPriority : priority;
    t->number = ++g.taskNumbers;
    t->stackWords = stackWords;
    t->timedOut = false;
    t->tcbBlock = tcb;
    t->stackBlock = stack;
    g.tasks.push_back(t);
    ready_push(t);
    if (created) {
        *created = t;
    }
    request_switch();
    return pdPASS;
}

void vTaskStartScheduler(void) {
    ensure_state();
    if (g.schedulerRunning || g.cur != &g.main) {
        return;
    }
    if (xTaskCreate(idle_task, "IDLE", configMINIMAL_STACK_SIZE, nullptr, tskIDLE_PRIORITY,
                    reinterpret_cast<xTaskHandle *>(&g.idle)) != pdPASS) {
        return;
    }
    // The first to run is the last created among those of the highest priority.
    Task *first = nullptr;
    for (auto it = g.tasks.rbegin(); it != g.tasks.rend(); ++it) {
        if (!first || (*it)->priority > first->priority) {
            first = *it;
        }
    }
    list_remove(&first->stateNode);
    list_insert_before(g.ready[first->priority].head.next, &first->stateNode);
    g.schedulerRunning = true;
    g.ticks = 0;
    g.polledAtTick = kForever;
    g.tickArmed = true;
    g.tickAtUs = g.nowUs + kTickUs;
    g.tickOrder = ++g.eventIds;
    anchor_wall_clock();
    g.switchPending = false;
    switch_to(&first->ctx, true);
}

void vTaskDelay(portTickType ticks) {
    if (!can_block()) {
        return;
    }
    if (ticks == 0) {
        taskYIELD();
        return;
    }
    block_current(nullptr, g.ticks + ticks);
}

void vTaskDelayUntil(portTickType *previousWakeTime, portTickType period) {
    if (!previousWakeTime) {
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
        block_current(nullptr, g.ticks + portTickType(wake - now));
    }
}

portTickType xTaskGetTickCount(void) {
    return portTickType(g.ticks) + g.tickOffset;
}

void taskYIELD(void) {
    if (!can_block()) {
        return;
    }
    rotate_current();
    request_switch();
    vTaskPreemptionPoint(kYieldCostUs);
}

void vTaskPreemptionPoint(uint32_t unitMicroseconds) {
    ensure_state();
    if (g.inInterrupt || !g.booted) {
        return;
    }
    if (g.cur->critNesting) {
        g.cur->pendingChargeUs += unitMicroseconds;
        return;
    }
    charge(unitMicroseconds);
}

void vTaskList(char *buffer) {
    if (!buffer) {
        return;
    }
    ensure_state();
    char *out = put_text(buffer, "\r\n");
    for (int p = kMaxPriority; p >= 0; --p) {
        out = put_list(out, &g.ready[p], 'R');
    }
    out = put_list(out, &g.delayed, 'B');
    out = put_list(out, &g.waiting, 'B');
    out = put_list(out, &g.deleted, 'D');
    *out = '\0';
}

// ---- Queues ---------------------------------------------------------------------

xQueueHandle xQueueCreate(portUBASE_TYPE length, portUBASE_TYPE itemSize) {
    ensure_state();
    uint64_t storageBytes = uint64_t(length) * itemSize;
    if (length == 0 || storageBytes > heap_size() + 1) {
        return nullptr;
    }
    void *block = pvPortMalloc(KERNEL_QUEUE_HEADER_BYTES + size_t(storageBytes));
    Queue *q = block ? new (std::nothrow) Queue() : nullptr;
    if (!q) {
        vPortFree(block);
        return nullptr;
    }
    q->magic = kQueueMagic;
    q->length = length;
    q->itemSize = itemSize;
    q->block = block;
    q->storage = static_cast<uint8_t *>(block) + KERNEL_QUEUE_HEADER_BYTES;
    list_init(&q->sendWaiters);
    list_init(&q->receiveWaiters);
    g.queues.push_back(q);
    return q;
}

// The common case, as queue_send and queue_receive give it but without their
// general path: room (or an item) and nobody waiting on the other side, so
// nobody to wake, nothing to switch to and no wait.
inline bool put_now(Queue *q, const void *item) {
    if (!q || (q->itemSize && !item) || q->count >= q->length || q->receiveWaiters.count) {
        return false;
    }
    store_item(q, item);
    return true;
}

inline bool take_now(Queue *q, void *item) {
    if (!q || (q->itemSize && !item) || q->count == 0 || q->sendWaiters.count) {
        return false;
    }
    load_item(q, item);
    return true;
}

portBASE_TYPE xQueueSend(xQueueHandle queue, const void *item, portTickType ticksToWait) {
    Queue *q = as_queue(queue);
    if (put_now(q, item)) {
        return pdTRUE;
    }
    return queue_send(q, item, ticksToWait, false, nullptr);
}

portBASE_TYPE xQueueReceive(xQueueHandle queue, void *item, portTickType ticksToWait) {
    Queue *q = as_queue(queue);
    if (take_now(q, item)) {
        return pdTRUE;
    }
    return queue_receive(q, item, ticksToWait, false, nullptr);
}

portBASE_TYPE xQueueSendFromISR(xQueueHandle queue, const void *item,
                                portBASE_TYPE *higherPriorityTaskWoken) {
    Queue *q = as_queue(queue);
    if (put_now(q, item)) {
        return pdTRUE;
    }
    return queue_send(q, item, 0, true, higherPriorityTaskWoken);
}

portBASE_TYPE xQueueReceiveFromISR(xQueueHandle queue, void *item,
                                   portBASE_TYPE *higherPriorityTaskWoken) {
    Queue *q = as_queue(queue);
    if (take_now(q, item)) {
        return pdTRUE;
    }
    return queue_receive(q, item, 0, true, higherPriorityTaskWoken);
}

portUBASE_TYPE uxQueueSendBytes(xQueueHandle queue, const char *bytes, portUBASE_TYPE count) {
    Queue *q = as_queue(queue);
    if (!q || !bytes || q->itemSize != 1) {
        return 0;
    }
    portUBASE_TYPE n = 0;
    while (n < count && q->count < q->length) {
        if (q->receiveWaiters.count) {
            // A receiver waits: each item put wakes it, as one call would.
            if (queue_send(q, &bytes[n], 0, false, nullptr) != pdTRUE) {
                break;
            }
            n++;
            continue;
        }
        // The run of bytes up to the end of the storage.
        uint32_t run = std::min(q->length - q->count, q->length - q->writeIndex);
        run = std::min(run, uint32_t(count - n));
        memcpy(q->storage + q->writeIndex, bytes + n, run);
        n += run;
        q->writeIndex = q->writeIndex + run == q->length ? 0 : q->writeIndex + run;
        q->count += run;
    }
    return n;
}

portUBASE_TYPE uxQueueReceiveBytesUntil(xQueueHandle queue, char *bytes, portUBASE_TYPE max,
                                        char end) {
    Queue *q = as_queue(queue);
    if (!q || !bytes || q->itemSize != 1) {
        return 0;
    }
    portUBASE_TYPE n = 0;
    while (n < max && q->count > 0) {
        if (q->sendWaiters.count) {
            // A sender waits for room: each item taken wakes it, as one call would.
            if (queue_receive(q, &bytes[n], 0, false, nullptr) != pdTRUE) {
                break;
            }
            if (bytes[n++] == end) {
                break;
            }
            continue;
        }
        // The run of bytes up to the end of the storage, or up to `end`.
        const uint8_t *from = q->storage + q->readIndex;
        uint32_t run = std::min(q->count, q->length - q->readIndex);
        run = std::min(run, uint32_t(max - n));
        const void *found = memchr(from, static_cast<unsigned char>(end), run);
        if (found) {
            run = uint32_t(static_cast<const uint8_t *>(found) - from) + 1;
        }
        memcpy(bytes + n, from, run);
        n += run;
        q->readIndex = q->readIndex + run == q->length ? 0 : q->readIndex + run;
        q->count -= run;
        if (found) {
            break;
        }
    }
    return n;
}

portUBASE_TYPE uxQueueMessagesWaiting(xQueueHandle queue) {
    Queue *q = as_queue(queue);
    return q ? q->count : 0;
}

// ---- Critical sections ------------------------------------------------------------

void vPortEnterCritical(void) {
    ensure_state();
    if (g.inInterrupt == 0) {
        note_stack_depth(g.cur);
    }
    g.cur->critNesting++;
}

void vPortExitCritical(void) {
    ensure_state();
    Context *c = g.cur;
    if (c->critNesting == 0 || --c->critNesting != 0) {
        return;
    }
    // First the task readied inside the section (it was ready before the time
    // charged inside it passed), then that time.
    if (g.switchPending) {
        request_switch();
    }
    if (c->pendingChargeUs && g.inInterrupt == 0 && g.booted) {
        uint64_t us = c->pendingChargeUs;
        c->pendingChargeUs = 0;
        charge(us);
    }
}

// ---- Host side ----------------------------------------------------------------------

void kernel_host_configure(const KernelHostConfig &config) {
    ensure_state();
    if (g.booted) {
        return;
    }
    free_queues();
    g.clock = config.clock;
    g.nowUs = config.startUs;
    g.endUs = config.runForUs ? config.startUs + config.runForUs : kForever;
    g.startTicks = config.startTicks;
    g.ticks = 0;
    g.tickOffset = config.startTicks;
    g.taskNumbers = 0;
    g.eventIds = 0;
    g.stopPending = false;
    g.stopReason = KERNEL_STOP_REQUESTED;
    g.switchPending = false;
    events_clear();
    std::vector<Poller>().swap(g.pollers);
    heap_configure(config.heapBytes ? config.heapBytes : KERNEL_DEFAULT_HEAP_BYTES);
    ensure_wake_fd();
    drain_wake_fd();
    clear_async_stop();
}

// The reset entry takes no parameter; a context's entry takes one. Calling the
// entry through a pointer of the other type would be undefined.
static void (*g_resetEntry)(void) = nullptr;

static void run_reset_entry(void *) {
    g_resetEntry();
}

int kernel_host_boot(void (*entry)(void)) {
    ensure_state();
    ensure_wake_fd();
    if (g.booted || !entry) {
        return KERNEL_STOP_REQUESTED;
    }
    if (g_asyncStop.load()) {
        int reason = g_asyncReason.load();
        clear_async_stop();
        return reason;
    }
    g.booted = true;
    g.thread = pthread_self();
    g.boot = Context();
    g.main = Context();
    g_resetEntry = entry;
    switch_choose_routine();
    if (!context_create(&g.main, run_reset_entry, nullptr)) {
        g.booted = false;
        return KERNEL_STOP_REQUESTED;
    }
    g.cur = &g.boot;
    anchor_wall_clock();
    g_booted.store(true);
    switch_to(&g.main, false);
    // Back here only when the run has ended.
    int reason = g.stopReason;
    g_booted.store(false);
    discard_run();
    clear_async_stop();
    return reason;
}

void kernel_host_stop(int reason) {
    ensure_state();
    bool onKernelThread = g_booted.load() && pthread_equal(pthread_self(), g.thread);
    if (!onKernelThread || g.cur == &g.boot) {
        int none = -1;
        if (g_asyncReason.compare_exchange_strong(none, reason)) {
            g_asyncStop.store(true, std::memory_order_release);
        }
        kernel_host_wake();
        return;
    }
    if (g.inInterrupt) {
        if (!g.stopPending) {
            g.stopPending = true;
            g.stopPendingReason = reason;
        }
        return;
    }
    stop_now(reason);
}

int kernel_host_stop_requested(void) {
    return g_asyncStop.load(std::memory_order_acquire) ? 1 : 0;
}

uint64_t kernel_host_now_us(void) {
    return g.nowUs;
}

uint32_t kernel_host_schedule(uint64_t atUs, KernelEventFn fn, void *context) {
    ensure_state();
    if (!fn) {
        return 0;
    }
    const uint64_t at = atUs < g.nowUs ? g.nowUs : atUs;
    uint32_t id;
    if (g.reservedId && at == g.reservedAtUs) {
        // The burst's own event for its next item, after an event ran inside it.
        id = g.reservedId;
        g.reservedId = 0;
    } else {
        id = ++g.eventIds;
    }
    events_push(Event{at, id, fn, context});
    if (g.horizonValid && at <= g.horizonUs) {
        // Scheduled inside an event (never earlier than now): the event may not
        // move on to it.
        g.horizonUs = at - 1;
    }
    return id;
}

namespace {

// Whether the earliest pending event comes before the burst's item at atUs:
// earlier, or at the same time and scheduled before the burst's own event for
// the item would have been.
bool before_item(const Event &e, uint64_t atUs) {
    return e.atUs < atUs || (e.atUs == atUs && (!g.reservedId || e.id < g.reservedId));
}

// Whether the earliest pending event may run inside the running burst: fast mode, not
// inside another one, and nothing the kernel does between two events (a stop,
// freeing ended tasks, turning among the idle priority's tasks) is due.
bool may_nest() {
    const Task *t = cur_task();
    return g.nestEvents && g.clock == KERNEL_CLOCK_FAST && !g.nested && !g.stopPending &&
           g.schedulerRunning && t && g.ready[t->priority].count == 1 && g.deleted.count == 0;
}

// Runs the earliest pending event inside the burst whose next item is at atUs, as the
// kernel would have run it as an event of its own after the burst had scheduled
// that item: at its own time, moving on no further than just before the item.
void run_nested(uint64_t atUs) {
    const Event e = events_pop();
    if (e.atUs > g.nowUs) {
        g.nowUs = e.atUs;
    }
    const uint64_t limit = g.eventLimitUs;
    const uint32_t reserved = g.reservedId;
    g.eventLimitUs = std::min(limit, atUs - 1);
    g.reservedId = 0;
    g.nested = true;
    g.horizonValid = false;
    g.inInterrupt++;
    e.fn(e.context);
    g.inInterrupt--;
    g.nested = false;
    g.horizonValid = false;
    g.reservedId = reserved;
    g.eventLimitUs = limit;
}

// kernel_host_advance_in_event past the remembered answer.
__attribute__((noinline)) int advance_in_event_looking(uint64_t atUs) {
    if (!g.inEvent || atUs < g.nowUs) {
        return 0;
    }
    if (atUs == g.nowUs) {
        return 1;
    }
    // A task the event has made ready runs first, at this time, as it would
    // after an event of its own. So does whatever else is due by atUs: a pending
    // event or the tick (due at the same time it was scheduled earlier), the end
    // of the running task's charged time, the end of the run, and in real time
    // the wall clock. In fast mode a pending event runs here, inside the burst,
    // when nothing else stands between it and the item.
    if (atUs > g.eventLimitUs || (g.tickArmed && g.tickAtUs <= atUs)) {
        return 0;
    }
    for (;;) {
        if (g.schedulerRunning && highest_ready() != cur_task()) {
            return 0;
        }
        if (!events_empty() && !events_front().fn) {
            drop_cancelled_events();
        }
        if (events_empty() || !before_item(events_front(), atUs)) {
            break;
        }
        if (!may_nest()) {
            return 0;
        }
        if (!g.reservedId) {
            g.reservedId = ++g.eventIds;
            g.reservedAtUs = atUs;
        }
        run_nested(atUs);
        if (g.stopPending) {
            return 0;
        }
    }
    if (g.clock == KERNEL_CLOCK_REALTIME) {
        if (atUs > wall_unit_us()) {
            return 0;
        }
    } else {
        // The same answer holds up to just before the next thing due.
        uint64_t horizon = g.eventLimitUs;
        if (g.tickArmed) {
            horizon = std::min(horizon, g.tickAtUs - 1);
        }
        if (!events_empty()) {
            horizon = std::min(horizon, events_front().atUs - 1);
        }
        g.horizonUs = horizon;
        g.horizonPushes = g.readyPushes;
        g.horizonValid = true;
    }
    g.reservedId = 0;
    g.nowUs = atUs;
    return 1;
}

}  // namespace

void kernel_host_set_nesting(int on) {
    ensure_state();
    g.nestEvents = on != 0;
}

int kernel_host_advance_in_event(uint64_t atUs) {
    if (g.horizonValid && atUs <= g.horizonUs && g.readyPushes == g.horizonPushes &&
        atUs >= g.nowUs) {
        // Nothing has changed since the last look that reached this far.
        g.nowUs = atUs;
        return 1;
    }
    return advance_in_event_looking(atUs);
}

void kernel_host_cancel(uint32_t eventId) {
    if (eventId == 0) {
        return;
    }
    for (Event &e : g.events) {
        if (e.id == eventId) {
            e.fn = nullptr;
        }
    }
    if (g.hasSoonest && g.soonest.id == eventId) {
        g.soonest.fn = nullptr;
    }
}

int kernel_host_in_interrupt(void) {
    return g.inInterrupt > 0 ? 1 : 0;
}

void kernel_host_add_poller(KernelPollFn fn, void *context) {
    if (fn) {
        g.pollers.push_back(Poller{fn, context});
    }
}

void kernel_host_wake(void) {
    if (g_wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t n = write(g_wakeFd, &one, sizeof one);
        (void)n;
    }
}

KernelClockMode kernel_host_clock(void) {
    return g.clock;
}

void kernel_host_set_tick_count(uint32_t ticks) {
    g.tickOffset = ticks - uint32_t(g.ticks);
}

uint32_t kernel_host_stack_free_words(void *task) {
    for (Task *t : g.tasks) {
        if (t == task) {
            return stack_free_words(t);
        }
    }
    return 0;
}

const char *kernel_host_switch_routine(void) {
    return switch_routine_name();
}
