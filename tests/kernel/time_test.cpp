// Unit time: the tick and its hook, the preemption point, interrupt events and
// pollers, critical sections, the tick count's wrap, the end of a run and
// determinism.
#include <gtest/gtest.h>

#include "kernel_tests.h"

namespace {

// Clears the shared trace and tick hook around each test. Tests that need a hook install it before
// their run starts.
class Time : public ::testing::Test {
  protected:
    void SetUp() override {
        g_trace.clear();
        g_testTickHook = nullptr;
    }
    // The hook outlives a run, while the semaphore it gives belongs to that run, so it must not
    // stay installed for the next test in the process.
    void TearDown() override { g_testTickHook = nullptr; }
};

// A queue of length 1 and item size 0 serves as a binary semaphore. The tick hook and the poller
// give it from interrupt context, and each test that uses it creates it anew.
xSemaphoreHandle g_onTick;
uint32_t g_hookCalls;
std::vector<portTickType> g_seenTicks;

// Runs in interrupt context, so it uses the FromISR send. The woken flag is not acted on here; the
// test checks that the ticker still runs before the preemption point returns.
void give_on_tick() {
    g_hookCalls++;
    EXPECT_EQ(1, kernel_host_in_interrupt());
    portBASE_TYPE woken = pdFALSE;
    xQueueSendFromISR(g_onTick, nullptr, &woken);
}

// Notes the tick count at each semaphore it receives. It must drain the semaphore before the next
// tick, because a length of 1 cannot hold two gives.
void ticker(void *) {
    for (;;) {
        if (xQueueReceive(g_onTick, nullptr, portMAX_DELAY)) {
            g_seenTicks.push_back(xTaskGetTickCount());
        }
    }
}

// A busy task that never blocks does not keep a higher-priority task, paced by
// the tick hook, from running on every tick.
TEST_F(Time, BusyTaskWithPreemptionPointsLetsTheTickTaskRunOnEveryTick) {
    g_hookCalls = 0;
    g_seenTicks.clear();
    g_testTickHook = give_on_tick;
    uint64_t points = 0;
    EXPECT_EQ(1, kernel_test_run(
                     [&] {
                         g_onTick = xQueueCreate(1, 0);
                         xTaskCreate(ticker, "ticker", 200, nullptr, 6, nullptr);
                         // The body has priority 2 and does not block in this loop, so the ticker
                         // at 6 can run only by preempting it inside vTaskPreemptionPoint.
                         while (xTaskGetTickCount() < 200) {
                             size_t seenBefore = g_seenTicks.size();
                             portTickType tickBefore = xTaskGetTickCount();
                             vTaskPreemptionPoint(700);
                             ++points;
                             // A 700 us point is shorter than a 5 ms tick, so it crosses one tick
                             // at most and exactly one new entry is expected.
                             if (xTaskGetTickCount() != tickBefore) {
                                 // The tick task ran before the point returned.
                                 ASSERT_EQ(seenBefore + 1, g_seenTicks.size());
                                 ASSERT_EQ(xTaskGetTickCount(), g_seenTicks.back());
                             }
                         }
                     },
                     10000000, 2));
    EXPECT_EQ(200u, g_hookCalls);
    ASSERT_EQ(200u, g_seenTicks.size());
    for (size_t i = 0; i < g_seenTicks.size(); ++i) {
        // Entry 0 is tick 1: the hook runs on ticks, not at the start of the run.
        EXPECT_EQ(i + 1, g_seenTicks[i]);
    }
    // 1428 points reach only 999600 us, short of tick 200 at 1000000 us. Point 1429 reaches
    // 1000300 us and ends the loop.
    EXPECT_EQ(1000000u / 700u + 1, points);  // 200 ticks of 5 ms, 700 us a point
    EXPECT_GE(kernel_host_now_us(), 1000000u);
}

// Starts two ticks before the wrap and checks a delay, periodic wakes and a queue time-out across
// it, resetting the count for the later parts.
TEST_F(Time, TickCountWrapsAt32Bits) {
    KernelHostConfig config;
    config.runForUs = 1000000;
    config.startTicks = 0xFFFFFFFEu;
    EXPECT_EQ(1, kernel_test_run_config(config, [] {
                  portTickType start = xTaskGetTickCount();
                  EXPECT_EQ(0xFFFFFFFEu, start);
                  vTaskDelay(5);
                  // Five ticks from 0xFFFFFFFE pass through 0xFFFFFFFF, 0, 1 and 2 to 3. The
                  // unsigned difference is still 5, so elapsed time must be taken by subtraction
                  // and not by comparing counts.
                  EXPECT_EQ(3u, xTaskGetTickCount());
                  EXPECT_EQ(5u, xTaskGetTickCount() - start);
                  // Periodic wakes carry on across the wrap.
                  kernel_host_set_tick_count(0xFFFFFFFCu);
                  portTickType last = xTaskGetTickCount();
                  for (int i = 0; i < 4; ++i) {
                      // From 0xFFFFFFFC the targets are 0xFFFFFFFF, then 2, 5 and 8. The second
                      // target is numerically below the reference and must not be taken as already
                      // past.
                      vTaskDelayUntil(&last, 3);
                      trace(std::to_string(xTaskGetTickCount()));
                  }
                  // A queue wait across the wrap still lasts its ticks.
                  xQueueHandle q = xQueueCreate(1, 0);
                  kernel_host_set_tick_count(0xFFFFFFFFu);
                  // Nothing sends, so the wait times out with 0. Two ticks from 0xFFFFFFFF give a
                  // count of 1.
                  EXPECT_EQ(0, xQueueReceive(q, nullptr, 2));
                  EXPECT_EQ(1u, xTaskGetTickCount());
              }));
    const std::vector<std::string> expected = {"4294967295", "2", "5", "8"};
    EXPECT_EQ(expected, g_trace);
}

void event_trace(void *name) {
    trace_at(static_cast<const char *>(name));
}

// Schedules from inside an event, once for the current time and once for time 0. Both run at 7000,
// after the events already queued for that time, and the past one is not put ahead.
void event_schedules_more(void *) {
    trace_at("first");
    kernel_host_schedule(kernel_host_now_us(), event_trace, const_cast<char *>("added now"));
    kernel_host_schedule(0, event_trace, const_cast<char *>("added in the past"));
}

// Events at 3000 and 7000 us fall between the 5 ms ticks and run at their own times. Equal times
// keep the scheduling order, while "early" goes first although it was scheduled last.
TEST_F(Time, EventsRunAtTheirTimeInTheOrderScheduled) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         kernel_host_schedule(7000, event_schedules_more, nullptr);
                         kernel_host_schedule(7000, event_trace, const_cast<char *>("second"));
                         uint32_t gone = kernel_host_schedule(7000, event_trace,
                                                              const_cast<char *>("cancelled"));
                         kernel_host_schedule(7000, event_trace, const_cast<char *>("third"));
                         kernel_host_schedule(3000, event_trace, const_cast<char *>("early"));
                         kernel_host_cancel(gone);
                         // Cancelling 0 leaves the pending events alone, so the trace loses only
                         // the one cancelled by its handle.
                         kernel_host_cancel(0);
                         // Two ticks take the unit to 10000 us, past the last event. Without this
                         // the body would return before any event was due.
                         vTaskDelay(2);
                     },
                     1000000));
    const std::vector<std::string> expected = {"early@3000",     "first@7000",
                                               "second@7000",    "third@7000",
                                               "added now@7000", "added in the past@7000"};
    EXPECT_EQ(expected, g_trace);
}

int g_pollCalls;
int g_pollMayBlock;

// Gives the semaphore on its third call only, so the number of polls decides when the waiting body
// wakes.
void counting_poller(void *, int mayBlock) {
    EXPECT_EQ(1, kernel_host_in_interrupt());
    g_pollCalls++;
    g_pollMayBlock = mayBlock;
    if (g_pollCalls == 3) {
        portBASE_TYPE woken = pdFALSE;
        xQueueSendFromISR(g_onTick, nullptr, &woken);
    }
}

TEST_F(Time, PollersRunEachTimeTheUnitLetsTimePass) {
    g_pollCalls = 0;
    // A value the poller is not expected to pass, which shows whether it stored its argument.
    g_pollMayBlock = -1;
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         g_onTick = xQueueCreate(1, 0);
                         kernel_host_add_poller(counting_poller, nullptr);
                         EXPECT_EQ(0, g_pollCalls);  // nothing waits yet
                         // The third poll, after the second tick, gives the
                         // semaphore: the wait ends on it.
                         EXPECT_EQ(1, xQueueReceive(g_onTick, nullptr, portMAX_DELAY));
                         EXPECT_EQ(3, g_pollCalls);
                         // Two ticks of 5 ms, so the body resumed at the poll that gave the
                         // semaphore and not at a later tick.
                         EXPECT_EQ(10000u, kernel_host_now_us());
                     },
                     1000000));
    EXPECT_EQ(1, g_pollMayBlock);  // fast mode
}

xQueueHandle g_queue;

// Waits for the item sent inside the critical section. Its "high" entry marks the moment the
// deferred switch happens.
void high_after_critical(void *) {
    uint32_t item;
    xQueueReceive(g_queue, &item, portMAX_DELAY);
    trace("high");
    for (;;) {
        vTaskDelay(1000);
    }
}

// Everything held back inside the nested sections is carried out by the outer exit, before it
// returns: first the switch to the readied task, then the passing of time with its event and
// ticks.
TEST_F(Time, CriticalSectionsNestAndDeferSwitchesAndTime) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         g_queue = xQueueCreate(1, sizeof(uint32_t));
                         xTaskCreate(high_after_critical, "high", 100, nullptr, 6, nullptr);
                         kernel_host_schedule(1000, event_trace, const_cast<char *>("event"));
                         vPortEnterCritical();
                         vPortEnterCritical();
                         uint32_t item = 1;
                         // Readies the priority 6 task while the body has priority 2. Outside a
                         // critical section it would run before "sent".
                         xQueueSend(g_queue, &item, 0);
                         trace("sent");
                         vTaskPreemptionPoint(12000);  // held back: no tick, no event
                         EXPECT_EQ(0u, xTaskGetTickCount());
                         // One level of nesting remains, so this exit releases nothing and "inner
                         // exit" still comes before "high".
                         vPortExitCritical();
                         trace("inner exit");
                         vPortExitCritical();
                         trace("outer exit");
                         // The 12000 us held back at the preemption point have now passed,
                         // crossing the ticks at 5000 and 10000 us. The event kept its due time of
                         // 1000 although it ran late in the code's order.
                         EXPECT_EQ(2u, xTaskGetTickCount());
                         EXPECT_EQ(12000u, kernel_host_now_us());
                         vPortExitCritical();  // unbalanced: ignored
                     },
                     1000000, 2));
    const std::vector<std::string> expected = {"sent", "inner exit", "high", "event@1000",
                                               "outer exit"};
    EXPECT_EQ(expected, g_trace);
}

// ---- The end of a run ----

void stop_from_event(void *) {
    trace("event stops");
    kernel_host_stop(KERNEL_STOP_WATCHDOG);
    trace("event goes on");  // an interrupt finishes before the run ends
}

// In a task, unlike in an event, kernel_host_stop does not come back, so the last trace is not
// reached.
void stop_from_task(void *) {
    trace("task stops");
    kernel_host_stop(KERNEL_STOP_RESET);
    trace("never");
}

// Keeps a task alive that mostly waits, so the run lasts until an event or the time limit ends it.
void delaying(void *) {
    for (;;) {
        vTaskDelay(10);
    }
}

// The event is scheduled before the scheduler starts and falls due at 20000 us, while the task is
// still in its first delay of 10 ticks (50 ms).
void stop_entry_event(void) {
    kernel_host_schedule(20000, stop_from_event, nullptr);
    xTaskCreate(delaying, "delaying", 100, nullptr, 1, nullptr);
    vTaskStartScheduler();
}

void stop_entry_task(void) {
    xTaskCreate(stop_from_task, "stopper", 100, nullptr, 1, nullptr);
    vTaskStartScheduler();
}

void forever_entry(void) {
    xTaskCreate(delaying, "delaying", 100, nullptr, 1, nullptr);
    vTaskStartScheduler();
}

// Covers a stop from an event, a stop from a task and the time limit, each with its reason and end
// time.
TEST_F(Time, RunEndsWithTheReasonGivenOrAtItsTimeLimit) {
    EntryRun run = run_entry_fast(stop_entry_event, 1000000);
    EXPECT_EQ(KERNEL_STOP_WATCHDOG, run.reason);
    EXPECT_EQ(20000u, run.endUs);
    run = run_entry_fast(stop_entry_task, 1000000);
    EXPECT_EQ(KERNEL_STOP_RESET, run.reason);
    // The task stops the run on its first turn, before any unit time has passed.
    EXPECT_EQ(0u, run.endUs);
    // The trace is not cleared between the two runs, so it holds the entries of both in order.
    const std::vector<std::string> expected = {"event stops", "event goes on", "task stops"};
    EXPECT_EQ(expected, g_trace);

    KernelHostConfig config;
    config.runForUs = 3000000;
    config.startUs = 5000000;  // a reset carries unit time on
    run = run_entry(forever_entry, config);
    EXPECT_EQ(KERNEL_STOP_REQUESTED, run.reason);
    // The limit counts from the starting time: 5000000 + 3000000 us. Reaching it reports the same
    // reason as a requested stop.
    EXPECT_EQ(8000000u, run.endUs);
}

// Repeats one run three times. Each pass leaves a block allocated and moves time on by 3 ticks, so
// heap, tick count, clock or task numbers carried over would fail the next pass.
TEST_F(Time, EveryRunStartsFresh) {
    for (int i = 0; i < 3; ++i) {
        size_t freeBefore = 0;
        EXPECT_EQ(1, kernel_test_run(
                         [&] {
                             freeBefore = xPortGetFreeHeapSize();
                             char list[256];
                             vTaskList(list);
                             // The test task is number 1, the idle task 2.
                             EXPECT_NE(nullptr, strstr(list, "\t1\ttest\r\n")) << list;
                             EXPECT_NE(nullptr, strstr(list, "\t2\tIDLE\r\n")) << list;
                             EXPECT_EQ(0u, xTaskGetTickCount());
                             EXPECT_EQ(0u, kernel_host_now_us());
                             pvPortMalloc(1000);  // left behind on purpose
                             vTaskDelay(3);
                         },
                         1000000));
        // Each block costs its size rounded up to 8, plus an 8-byte header.
        auto cost = [](size_t n) { return ((n + 7) & ~size_t(7)) + 8; };
        // By the time the body runs, the heap has paid for two control blocks and two stacks:
        // those of the test task and of the idle task.
        EXPECT_EQ(KERNEL_DEFAULT_HEAP_BYTES - 2 * cost(KERNEL_TCB_BYTES) - cost(1000 * 4) -
                      cost(configMINIMAL_STACK_SIZE * 4),
                  freeBefore);
    }
}

// Fills the heap before starting the scheduler, so the idle task cannot be created and
// vTaskStartScheduler returns. The code then goes on outside any task.
void idle_cannot_start_entry(void) {
    // The 8 bytes left out are for the block's own header, so the request uses up the free space
    // exactly.
    void *all = pvPortMalloc(xPortGetFreeHeapSize() - 8);
    trace(all ? "heap taken" : "no heap");
    vTaskStartScheduler();
    trace("scheduler failed");
    vPortFree(all);
    // The firmware's fatal loop: time passes only through preemption points.
    for (;;) {
        vTaskPreemptionPoint(800);
    }
}

TEST_F(Time, SchedulerThatCannotCreateTheIdleTaskReturnsToItsCaller) {
    EntryRun run = run_entry_fast(idle_cannot_start_entry, 50000);
    EXPECT_EQ(KERNEL_STOP_REQUESTED, run.reason);
    // 62 points of 800 us reach 49600 us, so the limit falls 400 us into the next one. The run
    // ends inside a point, at the exact limit, even with no scheduler running.
    EXPECT_EQ(50000u, run.endUs);
    const std::vector<std::string> expected = {"heap taken", "scheduler failed"};
    EXPECT_EQ(expected, g_trace);
}

// ---- Determinism ----

xQueueHandle g_work;

// Mixes work, timed sends and delays that differ by id. For id 2 and n = 9 it works 600 + 17 * 2 =
// 634 us, sends 2009 and waits at most 2 ticks for room.
void producer(void *param) {
    uint32_t id = uint32_t(reinterpret_cast<uintptr_t>(param));
    for (uint32_t n = 0;; ++n) {
        vTaskPreemptionPoint(300 * id + 17 * (n % 7));
        uint32_t item = id * 1000 + n;
        if (!xQueueSend(g_work, &item, id)) {
            trace_at("full " + std::to_string(id));
        }
        // Blocks on every fifth item: for id 1 at n = 1, 6, 11 and so on. This lets lower
        // priorities run and shifts the tasks against each other.
        if (n % 5 == id) {
            vTaskDelay(id);
        }
    }
}

// Traces each item with the tick and the time it was taken. A wait of 3 ticks that ends empty
// leaves no entry, but still affects the order of what follows.
void consumer(void *) {
    for (;;) {
        uint32_t item;
        if (xQueueReceive(g_work, &item, 3)) {
            trace_at(std::to_string(item) + "/" + std::to_string(xTaskGetTickCount()));
        }
        vTaskPreemptionPoint(900);
    }
}

// Schedules itself again 3333 us later, at 1234, 4567, 7900 us and so on, so it lands at varying
// points within the 5 ms ticks. The send's result is ignored, so a full queue does not stop the
// series.
void irq(void *) {
    uint32_t item = 99999;
    portBASE_TYPE woken = pdFALSE;
    xQueueSendFromISR(g_work, &item, &woken);
    kernel_host_schedule(kernel_host_now_us() + 3333, irq, nullptr);
}

void mixed_entry(void) {
    g_work = xQueueCreate(4, sizeof(uint32_t));
    for (uintptr_t id = 1; id <= 3; ++id) {
        // Producers 1 and 3 get priority 3, the same as the consumer, and producer 2 gets 2. The
        // run thus has both turn-taking among equals and preemption.
        xTaskCreate(producer, "producer", 100, reinterpret_cast<void *>(id), 2 + id % 2, nullptr);
    }
    xTaskCreate(consumer, "consumer", 100, nullptr, 3, nullptr);
    kernel_host_schedule(1234, irq, nullptr);
    vTaskStartScheduler();
}

// Entries carry times as well as values, so a switch that came in another order or at another
// moment would make the two traces differ.
TEST_F(Time, IdenticalRunsGiveIdenticalTraces) {
    run_entry_fast(mixed_entry, 2000000);
    std::vector<std::string> first = g_trace;
    g_trace.clear();
    run_entry_fast(mixed_entry, 2000000);
    // Guards against a pass with nothing to compare: two empty or very short traces would also be
    // equal.
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(first, g_trace);
}

}  // namespace
