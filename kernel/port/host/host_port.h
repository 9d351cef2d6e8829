// The host port's state, shared by its files: the run, unit time, the events
// and pollers, the stop. Internal to the kernel. (The design of the host port
// is written in contexts.cpp, time.cpp and run.cpp.)
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "kernel_core.h"
#include "kernel_host.h"

namespace kern {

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

struct Host {
    // Configuration of the run.
    KernelClockMode clock = KERNEL_CLOCK_FAST;
    uint64_t endUs = kForever;
    uint32_t startTicks = 0;

    // The caller of kernel_host_boot; a stop switches back to it.
    Context boot;
    bool booted = false;
    pthread_t thread{};

    // Time.
    uint64_t nowUs = 0;
    uint64_t polledAtTick = kForever;  // the tick of the last round of pollers
    bool pollWanted = false;           // real time: woken, poll before the next tick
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
    // While an event runs: the latest unit time it may move on to (the end of the
    // running task's charged time, or of the run).
    bool inEvent = false;
    uint64_t eventLimitUs = 0;
    // Fast mode, while an event runs: the latest unit time it may move on to
    // without looking at the tick, the events and the ready tasks again. Valid
    // while horizonValid is set and no task has been made ready since it was
    // worked out (core.readyPushes still horizonPushes); an event scheduled
    // inside the event lowers it, a cancelled one leaves it lower than it need be.
    bool horizonValid = false;
    uint64_t horizonUs = 0;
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

extern Host host;

// A stop asked for from another thread (or before the run switched away from
// its caller); the first reason given wins.
extern std::atomic<bool> g_asyncStop;
extern std::atomic<int> g_asyncReason;  // -1: none yet

// Ends the run now: back to the caller of kernel_host_boot, for good.
[[noreturn]] void stop_now(int reason);

inline void check_async_stop() {
    if (g_asyncStop.load(std::memory_order_acquire)) {
        stop_now(g_asyncReason.load(std::memory_order_acquire));
    }
}

// Time (time.cpp).
void ensure_wake_fd();
void drain_wake_fd();
void anchor_wall_clock();
void events_clear();

}  // namespace kern
