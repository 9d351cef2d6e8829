// The host side of the kernel: what the host board, the front end and tests use
// to configure a run, model interrupts in unit time and feed outside input in.
// Firmware code never includes this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum KernelClockMode {
    KERNEL_CLOCK_REALTIME,  // unit time paced to the wall clock
    KERNEL_CLOCK_FAST,      // unit time runs as fast as the host allows
};

// Why a run ended (the value kernel_host_boot returns).
enum KernelStopReason {
    KERNEL_STOP_REQUESTED = 0,  // kernel_host_stop(): end of --for, a signal, a test
    KERNEL_STOP_RESET = 1,      // the unit asked for a processor reset
    KERNEL_STOP_WATCHDOG = 2,   // the watchdog fired
};

// The arena behind pvPortMalloc when the configuration names no size: the
// target's heap in a target-sized build.
#ifdef TWP_TARGET_SIZES
#define KERNEL_DEFAULT_HEAP_BYTES 46336u
#else
#define KERNEL_DEFAULT_HEAP_BYTES (46336u * 2u)
#endif
// Every task (and the reset entry) runs on a host stack of this size, with a
// guard page below it. It is not charged to the arena: the arena is charged the
// target's stack (stack words x 4 bytes) and a target-sized control block.
#define KERNEL_HOST_STACK_BYTES (512u * 1024u)
// What the arena is charged for one task control block and one queue header.
#define KERNEL_TCB_BYTES 76u
#define KERNEL_QUEUE_HEADER_BYTES 76u

struct KernelHostConfig {
    KernelClockMode clock = KERNEL_CLOCK_FAST;
    size_t heapBytes = 0;     // 0: the default arena size
    uint64_t runForUs = 0;    // stop after this much unit time; 0: run until stopped
    uint64_t startUs = 0;     // unit time at boot (a reset carries the time on)
    uint32_t startTicks = 0;  // the tick count when the scheduler starts (tests of the wrap)
};

// Set up a fresh kernel for one run: no tasks, empty heap, time at config.startUs.
void kernel_host_configure(const KernelHostConfig &config);

// Run `entry` (the firmware's reset entry, which creates tasks and calls
// vTaskStartScheduler) until the run ends; returns the KernelStopReason. All task
// contexts, host stacks, pending events and pollers are discarded when it
// returns, so a test may configure and boot again. The arena (and the queues in
// it) stays readable until the next kernel_host_configure, so host code and tests
// may look at what the run left behind.
//
// Before the scheduler starts, time passes only through vTaskPreemptionPoint
// (which then also runs due events, but no ticks). If `entry` returns, the run
// ends with KERNEL_STOP_REQUESTED.
int kernel_host_boot(void (*entry)(void));

// End the run with this reason. Called from a task it does not return; called
// from interrupt context (an event, a poller, the tick hook) the run ends as the
// interrupt returns; called from another host thread it is asynchronous and
// thread-safe (the run ends at the kernel's next step, a real-time sleep ends at
// once). Signal handlers must run on a thread of their own (the front end takes
// its signals with sigwait). The first reason given wins.
void kernel_host_stop(int reason);

// Unit time in microseconds since configure (plus startUs).
uint64_t kernel_host_now_us(void);

// Interrupts modelled in unit time: `fn` runs in interrupt context at `atUs`
// (not before the current time). It may call the FromISR queue operations; a
// task it wakes runs as soon as fn returns when it outranks the interrupted one.
// Events due at the same time run in the order they were scheduled (the tick is
// scheduled when the previous tick runs). Call these on the kernel's thread
// only (from the firmware, an event, a poller, or before boot); other threads
// hand their input over through a poller and kernel_host_wake.
typedef void (*KernelEventFn)(void *context);
uint32_t kernel_host_schedule(uint64_t atUs, KernelEventFn fn, void *context);
void kernel_host_cancel(uint32_t eventId);
int kernel_host_in_interrupt(void);
// Runs `fn` now in interrupt context (as an event due now would run, but inside
// the caller): a model that works out late what its interrupts did in the time
// that has passed (a line whose bytes nobody else sees) gives them so.
void kernel_host_run_interrupt(KernelEventFn fn, void *context);
// How many times interrupt handlers have asked for a switch at their end
// (portEND_SWITCHING_ISR with a task woken), since the program started.
uint32_t kernel_host_isr_switch_requests(void);
// Task-only kernel calls made inside an interrupt handler and refused, since
// the run was configured, and the name of the last one (NULL for none). Each
// is also reported on stderr.
uint32_t kernel_host_refused_calls(void);
const char *kernel_host_last_refused_call(void);

// Inside an event: moves unit time on to `atUs` and returns 1 when nothing else
// would happen before then: no task the event made ready is waiting to run, no
// other event or tick is due at or before it, it is within the time the running
// task was charged and within the run, and in real-time mode the wall clock has
// reached it. Otherwise returns 0 and time stays. An event that hands a run of
// items to the unit (the bytes of a burst on a line) uses it to hand each one
// over at its own unit time, and schedules an event for the first one it may
// not reach; the firmware sees exactly what one event per item would give it.
//
// In fast mode another event due before `atUs` (another line's burst, an
// interrupt) runs inside the call, at its own time, as it would have run after
// the burst had scheduled its next item; the call then goes on as above. So
// two interleaved bursts go on in one event. The contract for the caller: when
// the call returns 0, the event's first kernel_host_schedule at `atUs` is its
// event for that item (it gets the place in the order that event would have
// had).
int kernel_host_advance_in_event(uint64_t atUs);

// Tests: whether events may run inside a burst (on by default); with it off,
// every burst stops at the next event due, as in real-time mode.
void kernel_host_set_nesting(int on);

// Outside input. Each poller runs in interrupt context when the unit is about to
// let unit time pass (every task waits), at most once a tick, and in real-time
// mode also after kernel_host_wake(). With `mayBlock` set (fast mode) a poller whose source is a
// file or pipe may wait for that source, so fast runs stay deterministic; pollers
// of interactive sources never block.
typedef void (*KernelPollFn)(void *context, int mayBlock);
void kernel_host_add_poller(KernelPollFn fn, void *context);

// Thread-safe: a host thread has new input; a real-time sleep ends at once.
void kernel_host_wake(void);

// Thread-safe: 1 once another thread or a signal has asked the run to stop. A
// poller that waits for its source checks it, so a stop is never held up.
int kernel_host_stop_requested(void);

KernelClockMode kernel_host_clock(void);

// Sets the tick count that xTaskGetTickCount reports from now on (delays already
// running keep their length). For tests of the 32-bit wrap.
void kernel_host_set_tick_count(uint32_t ticks);

// The fewest free stack words the task has had (as vTaskList reports them), or 0
// for an unknown task. kernel/port/host/contexts.cpp says how the host estimates it.
uint32_t kernel_host_stack_free_words(void *task);

// The routine that switches between tasks in this run: "own" (the kernel's own,
// x86-64) or "ucontext" (swapcontext: other hosts, or TWP_KERNEL_SWITCH=ucontext
// in the environment when the run boots).
const char *kernel_host_switch_routine(void);

// The kernel heap as the host sees it (tests, the fuzz target, diagnostics): the
// arena's size, the free bytes now and the fewest there have been since the
// arena was set up (headers included, as xPortGetFreeHeapSize counts them), the
// largest free block (the largest request that can still succeed is 8 bytes
// less), the blocks in use, and the requests that could not be met. Readable
// after a run ends, until the next kernel_host_configure.
struct KernelHeapStats {
    size_t arenaBytes = 0;
    size_t freeBytes = 0;
    size_t minFreeBytes = 0;
    size_t largestFreeBlock = 0;
    size_t usedBlocks = 0;
    size_t failedRequests = 0;
};
KernelHeapStats kernel_host_heap_stats(void);
