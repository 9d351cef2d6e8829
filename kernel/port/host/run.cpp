// The host port's run: configuring a fresh kernel, booting the reset entry in a
// context of its own, stopping (from the unit, from an interrupt model or from
// another thread), and putting everything away after the run.
//
// Design
// ------
// kernel_host_boot keeps its caller's context (host.boot) and switches to the
// reset entry's (core.main); the run goes on there and in the tasks it creates
// until something stops it. A stop from the kernel's thread switches straight
// back to host.boot and never returns to the stopped context; one asked for in
// interrupt context waits until the interrupt returns; one from another thread
// (or a signal's) sets g_asyncStop and ends a real-time sleep, and the kernel
// acts on it at its next step (check_async_stop). After the run every context,
// host stack, pending event and poller is discarded; the arena and the queues
// in it stay readable until the next configure.
#include <pthread.h>

#include <atomic>

#include "host_port.h"
#include "kernel.h"
#include "kernel_core.h"
#include "kernel_heap.h"
#include "kernel_host.h"

namespace kern {

Host host;
std::atomic<bool> g_asyncStop{false};
std::atomic<int> g_asyncReason{-1};

namespace {

std::atomic<bool> g_booted{false};  // read by other threads' kernel_host_stop

void clear_async_stop() {
    g_asyncStop.store(false);
    g_asyncReason.store(-1);
}

void discard_run() {
    core_discard_run();
    events_clear();
    std::vector<Poller>().swap(host.pollers);
    host.tickArmed = false;
    host.booted = false;
    host.inEvent = false;
    host.horizonValid = false;
    host.nested = false;
    host.reservedId = 0;
}

// The reset entry takes no parameter; a context's entry takes one. Calling the
// entry through a pointer of the other type would be undefined.
void (*g_resetEntry)(void) = nullptr;

void run_reset_entry(void *) {
    g_resetEntry();
}

}  // namespace

[[noreturn]] void stop_now(int reason) {
    host.stopReason = reason;
    switch_to(&host.boot, true);
    __builtin_unreachable();
}

void port_reset_entry_returned(void) {
    stop_now(KERNEL_STOP_REQUESTED);
}

}  // namespace kern

using namespace kern;

void kernel_host_configure(const KernelHostConfig &config) {
    ensure_state();
    if (host.booted) {
        return;
    }
    core_configure(config.startTicks);
    host.clock = config.clock;
    host.nowUs = config.startUs;
    host.endUs = config.runForUs ? config.startUs + config.runForUs : kForever;
    host.startTicks = config.startTicks;
    host.eventIds = 0;
    host.stopPending = false;
    host.stopReason = KERNEL_STOP_REQUESTED;
    events_clear();
    std::vector<Poller>().swap(host.pollers);
    heap_configure(config.heapBytes ? config.heapBytes : KERNEL_DEFAULT_HEAP_BYTES);
    ensure_wake_fd();
    drain_wake_fd();
    clear_async_stop();
}

int kernel_host_boot(void (*entry)(void)) {
    ensure_state();
    ensure_wake_fd();
    if (host.booted || !entry) {
        return KERNEL_STOP_REQUESTED;
    }
    if (g_asyncStop.load()) {
        int reason = g_asyncReason.load();
        clear_async_stop();
        return reason;
    }
    host.booted = true;
    host.thread = pthread_self();
    host.boot = Context();
    core.main = Context();
    g_resetEntry = entry;
    switch_choose_routine();
    core.main.entry = run_reset_entry;
    if (!port_context_create(&core.main)) {
        host.booted = false;
        return KERNEL_STOP_REQUESTED;
    }
    core.cur = &host.boot;
    anchor_wall_clock();
    g_booted.store(true);
    switch_to(&core.main, false);
    // Back here only when the run has ended.
    int reason = host.stopReason;
    g_booted.store(false);
    discard_run();
    clear_async_stop();
    return reason;
}

void kernel_host_stop(int reason) {
    ensure_state();
    bool onKernelThread = g_booted.load() && pthread_equal(pthread_self(), host.thread);
    if (!onKernelThread || core.cur == &host.boot) {
        int none = -1;
        if (g_asyncReason.compare_exchange_strong(none, reason)) {
            g_asyncStop.store(true, std::memory_order_release);
        }
        kernel_host_wake();
        return;
    }
    if (core.inInterrupt) {
        if (!host.stopPending) {
            host.stopPending = true;
            host.stopPendingReason = reason;
        }
        return;
    }
    stop_now(reason);
}

int kernel_host_stop_requested(void) {
    return g_asyncStop.load(std::memory_order_acquire) ? 1 : 0;
}

void kernel_host_set_tick_count(uint32_t ticks) {
    core.tickOffset = ticks - uint32_t(core.ticks);
}

KernelHeapStats kernel_host_heap_stats(void) {
    const HeapStats h = heap_stats();
    KernelHeapStats stats;
    stats.arenaBytes = h.arenaBytes;
    stats.freeBytes = h.freeBytes;
    stats.minFreeBytes = h.minFreeBytes;
    stats.largestFreeBlock = h.largestFreeBlock;
    stats.usedBlocks = h.usedBlocks;
    stats.failedRequests = h.failedRequests;
    return stats;
}
