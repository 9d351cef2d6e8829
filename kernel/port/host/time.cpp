// The host port's unit time: the tick, the events the board schedules, the
// pollers of outside input, pacing to the wall clock, and the idle task's
// share (letting time pass).
//
// Design
// ------
// Time is virtual. The processor is infinitely fast: running code takes no unit
// time unless it says so with vTaskPreemptionPoint (or yields, which is charged
// one microsecond so a task that spins on taskYIELD still lets time pass). Unit
// time otherwise moves only in the idle task, when every other task waits: it
// runs the pollers (once a tick), then jumps to the next event. Events are the
// tick (every 5000 us once the scheduler has started) and the interrupts the
// board schedules with kernel_host_schedule; events due at the same time run in
// the order they were scheduled (the tick is scheduled when the previous tick
// runs). In real-time mode the jump waits for the event's wall time, sleeping on
// an eventfd that kernel_host_wake and an asynchronous kernel_host_stop write
// to; the host wakes on whole multiples of 20 ms of unit time and runs what is
// due by then, each event at its own unit time.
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
// Invariants
// ----------
//   - No event runs while the running context holds a critical section or
//     while interrupt context is active. Time charged inside a critical section
//     is charged when the last one is left.
//   - Unit time never goes back and never passes the end of the run.
//   - Scheduling depends only on unit state (never on the wall clock or host
//     thread timing): in fast mode two runs of the same firmware with the same
//     input are identical.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "host_port.h"
#include "kernel.h"
#include "kernel_core.h"
#include "kernel_host.h"

namespace kern {

namespace {

constexpr uint64_t kTickUs = 1000000u / configTICK_RATE_HZ;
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

int g_wakeFd = -1;

// The heap's order (the earliest event on top); a function object, so the heap
// routines inline it.
struct EventLater {
    bool operator()(const Event &a, const Event &b) const {
        return a.atUs != b.atUs ? a.atUs > b.atUs : a.id > b.id;
    }
};
constexpr EventLater event_later{};

// The pending events as one set. The earliest may be kept in host.soonest rather
// than the heap: a burst's next item is mostly scheduled and taken again before
// anything else is, and so goes in and out without the heap's work.
// Invariant: while host.hasSoonest, host.soonest comes before every event in the heap.
bool events_empty() {
    return !host.hasSoonest && host.events.empty();
}

const Event &events_front() {
    return host.hasSoonest ? host.soonest : host.events.front();
}

Event events_pop() {
    if (host.hasSoonest) {
        host.hasSoonest = false;
        return host.soonest;
    }
    std::pop_heap(host.events.begin(), host.events.end(), event_later);
    Event e = host.events.back();
    host.events.pop_back();
    return e;
}

void heap_push(const Event &e) {
    host.events.push_back(e);
    std::push_heap(host.events.begin(), host.events.end(), event_later);
}

void events_push(const Event &e) {
    if (host.hasSoonest) {
        if (event_later(host.soonest, e)) {
            heap_push(host.soonest);
            host.soonest = e;
        } else {
            heap_push(e);
        }
    } else if (host.events.empty() || event_later(host.events.front(), e)) {
        host.soonest = e;
        host.hasSoonest = true;
    } else {
        heap_push(e);
    }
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
    if (host.tickArmed && host.tickAtUs < next) {
        next = host.tickAtUs;
    }
    return next;
}

// Runs every event due by now, in order, in interrupt context.
void dispatch_due_events() {
    for (;;) {
        drop_cancelled_events();
        bool haveEvent = !events_empty() && events_front().atUs <= host.nowUs;
        bool haveTick = host.tickArmed && host.tickAtUs <= host.nowUs;
        if (!haveEvent && !haveTick) {
            return;
        }
        if (haveTick &&
            (!haveEvent || host.tickAtUs < events_front().atUs ||
             (host.tickAtUs == events_front().atUs && host.tickOrder < events_front().id))) {
            host.tickAtUs += kTickUs;
            host.tickOrder = ++host.eventIds;
            kernel_tick();
            continue;
        }
        const Event e = events_pop();
        port_interrupt_enter();
        host.inEvent = true;
        host.horizonValid = false;
        e.fn(e.context);
        host.inEvent = false;
        host.horizonValid = false;
        host.reservedId = 0;
        port_interrupt_leave();
    }
}

// The unit time the wall clock has reached (real-time mode).
uint64_t wall_unit_us();

void run_pollers() {
    // Outside input is taken once a tick (and in real time after a wake): the
    // unit does not look at its sources between the bytes of a line.
    if (core.schedulerRunning) {
        if (host.polledAtTick == core.ticks && !host.pollWanted) {
            return;
        }
        host.polledAtTick = core.ticks;
        host.pollWanted = false;
    }
    int mayBlock = host.clock == KERNEL_CLOCK_FAST ? 1 : 0;
    port_interrupt_enter();
    for (size_t i = 0; i < host.pollers.size(); ++i) {
        host.pollers[i].fn(host.pollers[i].context, mayBlock);
    }
    port_interrupt_leave();
}

int64_t wall_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t wall_unit_us() {
    const int64_t ns = wall_ns() - host.wallAnchorNs;
    return host.unitAnchorUs + (ns > 0 ? uint64_t(ns) / 1000u : 0u);
}

// Real-time mode: waits until the wall time of unit time `atUs`, or of the next
// whole multiple of kRealtimeWakeUs when that is still ahead. Returns false when
// woken before it (new input, or a stop).
bool sleep_until(uint64_t atUs) {
    int64_t deadline = host.wallAnchorNs + int64_t(atUs - host.unitAnchorUs) * 1000;
    for (;;) {
        int64_t now = wall_ns();
        if (now >= deadline) {
            if (now - deadline > kMaxLagNs) {
                host.unitAnchorUs = atUs;
                host.wallAnchorNs = now;
            }
            return true;
        }
        const uint64_t wakeUs = (atUs + kRealtimeWakeUs - 1) / kRealtimeWakeUs * kRealtimeWakeUs;
        const int64_t wake = host.wallAnchorNs + int64_t(wakeUs - host.unitAnchorUs) * 1000;
        int64_t left = wake - now;
        timespec timeout{time_t(left / 1000000000), long(left % 1000000000)};
        pollfd p{g_wakeFd, POLLIN, 0};
        int n = ppoll(&p, 1, &timeout, nullptr);
        if (n > 0) {
            drain_wake_fd();
            host.pollWanted = true;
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
        if (highest_ready() != core.idle) {
            request_switch();
            return;
        }
        uint64_t at = next_event_us();
        if (host.clock == KERNEL_CLOCK_REALTIME && !sleep_until(std::min(at, host.endUs))) {
            continue;  // woken: new input for the pollers
        }
        if (at > host.endUs) {
            host.nowUs = host.endUs;
            stop_now(KERNEL_STOP_REQUESTED);
        }
        host.nowUs = at;
        host.eventLimitUs = host.endUs;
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
        uint64_t target = host.nowUs + remaining;
        if (std::min(at, target) > host.endUs) {
            if (host.clock == KERNEL_CLOCK_REALTIME && !sleep_until(host.endUs)) {
                run_pollers();
                check_async_stop();
                continue;
            }
            host.nowUs = host.endUs;
            stop_now(KERNEL_STOP_REQUESTED);
        }
        if (at > target) {
            host.nowUs = target;
            return;
        }
        run_pollers();
        if (host.clock == KERNEL_CLOCK_REALTIME && !sleep_until(at)) {
            check_async_stop();
            continue;
        }
        host.nowUs = at;
        host.eventLimitUs = std::min(target, host.endUs);
        dispatch_due_events();
        remaining = target - host.nowUs;  // an event may have moved time on
        request_switch();
        check_async_stop();
    }
}

// Whether the earliest pending event comes before the burst's item at atUs:
// earlier, or at the same time and scheduled before the burst's own event for
// the item would have been.
bool before_item(const Event &e, uint64_t atUs) {
    return e.atUs < atUs || (e.atUs == atUs && (!host.reservedId || e.id < host.reservedId));
}

// Whether the earliest pending event may run inside the running burst: fast mode, not
// inside another one, and nothing the kernel does between two events (a stop,
// freeing ended tasks, turning among the idle priority's tasks) is due.
bool may_nest() {
    const Task *t = cur_task();
    return host.nestEvents && host.clock == KERNEL_CLOCK_FAST && !host.nested &&
           !host.stopPending && core.schedulerRunning && t && core.ready[t->priority].count == 1 &&
           core.deleted.count == 0;
}

// Runs the earliest pending event inside the burst whose next item is at atUs, as the
// kernel would have run it as an event of its own after the burst had scheduled
// that item: at its own time, moving on no further than just before the item.
void run_nested(uint64_t atUs) {
    const Event e = events_pop();
    if (e.atUs > host.nowUs) {
        host.nowUs = e.atUs;
    }
    const uint64_t limit = host.eventLimitUs;
    const uint32_t reserved = host.reservedId;
    host.eventLimitUs = std::min(limit, atUs - 1);
    host.reservedId = 0;
    host.nested = true;
    host.horizonValid = false;
    core.inInterrupt++;
    e.fn(e.context);
    core.inInterrupt--;
    host.nested = false;
    host.horizonValid = false;
    host.reservedId = reserved;
    host.eventLimitUs = limit;
}

// kernel_host_advance_in_event past the remembered answer.
__attribute__((noinline)) int advance_in_event_looking(uint64_t atUs) {
    if (!host.inEvent || atUs < host.nowUs) {
        return 0;
    }
    if (atUs == host.nowUs) {
        return 1;
    }
    // A task the event has made ready runs first, at this time, as it would
    // after an event of its own. So does whatever else is due by atUs: a pending
    // event or the tick (due at the same time it was scheduled earlier), the end
    // of the running task's charged time, the end of the run, and in real time
    // the wall clock. In fast mode a pending event runs here, inside the burst,
    // when nothing else stands between it and the item.
    if (atUs > host.eventLimitUs || (host.tickArmed && host.tickAtUs <= atUs)) {
        return 0;
    }
    for (;;) {
        if (core.schedulerRunning && highest_ready() != cur_task()) {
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
        if (!host.reservedId) {
            host.reservedId = ++host.eventIds;
            host.reservedAtUs = atUs;
        }
        run_nested(atUs);
        if (host.stopPending) {
            return 0;
        }
    }
    if (host.clock == KERNEL_CLOCK_REALTIME) {
        if (atUs > wall_unit_us()) {
            return 0;
        }
    } else {
        // The same answer holds up to just before the next thing due.
        uint64_t horizon = host.eventLimitUs;
        if (host.tickArmed) {
            horizon = std::min(horizon, host.tickAtUs - 1);
        }
        if (!events_empty()) {
            horizon = std::min(horizon, events_front().atUs - 1);
        }
        host.horizonUs = horizon;
        host.horizonPushes = core.readyPushes;
        host.horizonValid = true;
    }
    host.reservedId = 0;
    host.nowUs = atUs;
    return 1;
}

}  // namespace

void events_clear() {
    std::vector<Event>().swap(host.events);
    host.hasSoonest = false;
}

void ensure_wake_fd() {
    if (g_wakeFd < 0) {
        g_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
}

void drain_wake_fd() {
    uint64_t value;
    while (read(g_wakeFd, &value, sizeof value) > 0) {
    }
}

void anchor_wall_clock() {
    host.unitAnchorUs = host.nowUs;
    host.wallAnchorNs = wall_ns();
}

void port_idle(void) {
    let_time_pass();
}

void port_scheduler_starting(void) {
    host.polledAtTick = kForever;
    host.tickArmed = true;
    host.tickAtUs = host.nowUs + kTickUs;
    host.tickOrder = ++host.eventIds;
    anchor_wall_clock();
}

void port_interrupt_enter(void) {
    core.inInterrupt++;
}

void port_interrupt_leave(void) {
    core.inInterrupt--;
    if (core.inInterrupt == 0 && host.stopPending) {
        host.stopPending = false;
        stop_now(host.stopPendingReason);
    }
}

void port_critical_left(Context *c) {
    // The time charged inside the section, now that it may pass.
    if (c->port.pendingChargeUs && core.inInterrupt == 0 && host.booted) {
        uint64_t us = c->port.pendingChargeUs;
        c->port.pendingChargeUs = 0;
        charge(us);
    }
}

}  // namespace kern

using namespace kern;

void vTaskPreemptionPoint(uint32_t unitMicroseconds) {
    ensure_state();
    if (core.inInterrupt || !host.booted) {
        return;
    }
    if (core.cur->critNesting) {
        core.cur->port.pendingChargeUs += unitMicroseconds;
        return;
    }
    charge(unitMicroseconds);
}

uint64_t kernel_host_now_us(void) {
    return host.nowUs;
}

uint32_t kernel_host_schedule(uint64_t atUs, KernelEventFn fn, void *context) {
    ensure_state();
    if (!fn) {
        return 0;
    }
    const uint64_t at = atUs < host.nowUs ? host.nowUs : atUs;
    uint32_t id;
    if (host.reservedId && at == host.reservedAtUs) {
        // The burst's own event for its next item, after an event ran inside it.
        id = host.reservedId;
        host.reservedId = 0;
    } else {
        id = ++host.eventIds;
    }
    events_push(Event{at, id, fn, context});
    if (host.horizonValid && at <= host.horizonUs) {
        // Scheduled inside an event (never earlier than now): the event may not
        // move on to it.
        host.horizonUs = at - 1;
    }
    return id;
}

void kernel_host_set_nesting(int on) {
    ensure_state();
    host.nestEvents = on != 0;
}

int kernel_host_advance_in_event(uint64_t atUs) {
    if (host.horizonValid && atUs <= host.horizonUs && core.readyPushes == host.horizonPushes &&
        atUs >= host.nowUs) {
        // Nothing has changed since the last look that reached this far.
        host.nowUs = atUs;
        return 1;
    }
    return advance_in_event_looking(atUs);
}

void kernel_host_cancel(uint32_t eventId) {
    if (eventId == 0) {
        return;
    }
    for (Event &e : host.events) {
        if (e.id == eventId) {
            e.fn = nullptr;
        }
    }
    if (host.hasSoonest && host.soonest.id == eventId) {
        host.soonest.fn = nullptr;
    }
}

void kernel_host_run_interrupt(KernelEventFn fn, void *context) {
    ensure_state();
    port_interrupt_enter();
    fn(context);
    port_interrupt_leave();
}

int kernel_host_in_interrupt(void) {
    return core.inInterrupt > 0 ? 1 : 0;
}

void kernel_host_add_poller(KernelPollFn fn, void *context) {
    if (fn) {
        host.pollers.push_back(Poller{fn, context});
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
    return host.clock;
}
