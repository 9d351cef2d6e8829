// Who runs when: priorities, preemption inside kernel calls, the first task,
// round robin of equal priorities, yields, delays and delay-until.
#include <gtest/gtest.h>

#include "kernel_tests.h"

namespace {

// Gives each test an empty trace and no tick hook. Both are globals shared with the other kernel
// suites, so anything left from an earlier test would show up in the order these tests compare.
class Scheduling : public ::testing::Test {
  protected:
    void SetUp() override {
        g_trace.clear();
        g_testTickHook = nullptr;
    }
};

// File-scope because the task functions reach it without a parameter. Each test body creates it
// before the task that receives on it, since a higher-priority receiver reads it during
// xTaskCreate.
xQueueHandle g_queue;

// Blocks on the empty queue at once, so the trace shows when it was created and when it was
// readied. The closing delay of 1000 ticks is 5 s at 5 ms a tick, longer than the 1 s run, so it
// stays out of the way afterwards.
void high_receiver(void *) {
    trace("high waits");
    uint32_t item = 0;
    xQueueReceive(g_queue, &item, portMAX_DELAY);
    trace("high got " + std::to_string(item));
    for (;;) {
        vTaskDelay(1000);
    }
}

// The body runs at priority 2 and the receiver at 6, so there are two switches inside kernel
// calls: "high waits" lands between "low creates" and "low created", and "high got 42" before "low
// after send".
TEST_F(Scheduling, TaskReadiedByLowerPriorityCallRunsBeforeTheCallReturns) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         g_queue = xQueueCreate(1, sizeof(uint32_t));
                         trace("low creates");
                         xTaskCreate(high_receiver, "high", 200, nullptr, 6, nullptr);
                         trace("low created");
                         uint32_t item = 42;
                         trace("low sends");
                         // No waiting is needed because the queue has a free slot. The receiver
                         // has already taken the item by the time this returns 1.
                         EXPECT_EQ(1, xQueueSend(g_queue, &item, 0));
                         trace("low after send");
                     },
                     1000000, 2));
    const std::vector<std::string> expected = {"low creates", "high waits",  "low created",
                                               "low sends",   "high got 42", "low after send"};
    EXPECT_EQ(expected, g_trace);
}

void equal_receiver(void *) {
    uint32_t item = 0;
    xQueueReceive(g_queue, &item, portMAX_DELAY);
    trace("equal got");
    for (;;) {
        vTaskDelay(1000);
    }
}

// Body and receiver both have priority 4, so neither creation nor the send switches tasks. The
// receiver runs only when the body delays or yields.
TEST_F(Scheduling, TaskReadiedAtEqualPriorityWaitsItsTurn) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         g_queue = xQueueCreate(1, sizeof(uint32_t));
                         xTaskCreate(equal_receiver, "equal", 200, nullptr, 4, nullptr);
                         trace("created");
                         vTaskDelay(1);  // let it block on the queue
                         uint32_t item = 1;
                         xQueueSend(g_queue, &item, 0);
                         trace("sent");
                         // Hands the turn to the readied receiver, which traces "equal got" and
                         // then delays. That makes the body the next to run, hence "yielded" last.
                         taskYIELD();
                         trace("yielded");
                     },
                     1000000, 4));
    const std::vector<std::string> expected = {"created", "sent", "equal got", "yielded"};
    EXPECT_EQ(expected, g_trace);
}

// Records its first turn under the name passed as parameter, then blocks so that tasks of the same
// or lower priority get theirs.
void named_once(void *name) {
    trace(static_cast<const char *>(name));
    for (;;) {
        vTaskDelay(1000);
    }
}

void stop_task(void *) {
    kernel_host_stop(KERNEL_STOP_REQUESTED);
}

// Creates its tasks before the scheduler starts, so "start" comes first even though they outrank
// one another. The stop ends the run inside vTaskStartScheduler, so "scheduler returned" is not in
// the expected trace.
void start_order_entry(void) {
    static const char *names[] = {"a3", "b5", "c5", "d1", "e5"};
    const unsigned priorities[] = {3, 5, 5, 1, 5};
    for (int i = 0; i < 5; ++i) {
        xTaskCreate(named_once, names[i], 100, const_cast<char *>(names[i]), priorities[i],
                    nullptr);
    }
    // At priority 0 this gets the processor only after the five named tasks have blocked in their
    // delays, so the stop cannot cut the trace short.
    xTaskCreate(stop_task, "stop", 100, nullptr, 0, nullptr);
    trace("start");
    vTaskStartScheduler();
    trace("scheduler returned");
}

TEST_F(Scheduling, NothingRunsBeforeTheSchedulerAndTheLastCreatedOfTheHighestRunsFirst) {
    EntryRun run = run_entry_fast(start_order_entry, 1000000);
    EXPECT_EQ(KERNEL_STOP_REQUESTED, run.reason);
    // Among the three tasks of priority 5 the last created, e5, starts; the turn then goes round
    // to b5 and c5 in creation order, and a3 and d1 follow by priority.
    const std::vector<std::string> expected = {"start", "e5", "b5", "c5", "a3", "d1"};
    EXPECT_EQ(expected, g_trace);
    EXPECT_EQ(0u, run.endUs);  // nothing waited on time
}

// Adds its name only when the last entry is a different one, so the trace holds one entry for each
// turn rather than one for each pass of the loop.
void spinner(void *name) {
    for (;;) {
        if (g_trace.empty() || g_trace.back() != static_cast<const char *>(name)) {
            trace(static_cast<const char *>(name));
        }
        // Unit time moves only through this call here. At 1000 us a point, five points make up one
        // 5 ms tick, where the other spinner takes over.
        vTaskPreemptionPoint(1000);
    }
}

TEST_F(Scheduling, EqualPrioritiesTakeTurnsAtEachTick) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         xTaskCreate(spinner, "A", 100, const_cast<char *>("A"), 3, nullptr);
                         xTaskCreate(spinner, "B", 100, const_cast<char *>("B"), 3, nullptr);
                         // Priority 4 keeps both spinners waiting until this delay. The 11 tick
                         // intervals then give A six turns and B five before the body preempts on
                         // tick 11.
                         vTaskDelay(11);
                         trace("body");
                     },
                     1000000, 4));
    // A has ticks 0..1, B 1..2, ... ; the body wakes on tick 11.
    const std::vector<std::string> expected = {"A", "B", "A", "B", "A", "B",
                                               "A", "B", "A", "B", "A", "body"};
    EXPECT_EQ(expected, g_trace);
}

TEST_F(Scheduling, PrioritiesAboveNineRunAtNine) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         xTaskHandle nine = nullptr, fifteen = nullptr;
                         xTaskCreate(named_once, "nine", 100, const_cast<char *>("nine"), 9, &nine);
                         xTaskCreate(named_once, "fifteen", 100, const_cast<char *>("fifteen"), 15,
                                     &fifteen);
                         char list[512];
                         vTaskList(list);
                         // State, priority and a tab start each row. Both tasks are already
                         // blocked in their delays, so they are listed as B.
                         EXPECT_NE(nullptr, strstr(list, "B\t9\t"));
                         EXPECT_EQ(nullptr, strstr(list, "\t15\t"));
                     },
                     1000000, 8));
    // Both outrank the body, so each ran as it was created.
    const std::vector<std::string> expected = {"nine", "fifteen"};
    EXPECT_EQ(expected, g_trace);
}

// Measures a delay in ticks and in microseconds: 3 ticks of 5000 us are 15000 us. That is exact
// only when the delay starts on a tick, because one begun partway through would end sooner in
// microseconds.
TEST_F(Scheduling, DelayBlocksForWholeTicksAndZeroOnlyYields) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         vTaskDelay(1);  // align to a tick
                         portTickType start = xTaskGetTickCount();
                         uint64_t startUs = kernel_host_now_us();
                         vTaskDelay(3);
                         EXPECT_EQ(start + 3, xTaskGetTickCount());
                         EXPECT_EQ(startUs + 15000, kernel_host_now_us());
                         vTaskDelay(0);
                         EXPECT_EQ(start + 3, xTaskGetTickCount());
                     },
                     1000000));
}

TEST_F(Scheduling, DelayUntilWakesOnThePeriodWhateverTheWork) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         // vTaskDelayUntil moves this reference on by the period at each call, so
                         // the wake times are computed from it and not from when the work ended.
                         portTickType last = xTaskGetTickCount();
                         const uint32_t workUs[] = {0, 3000, 12000, 19000, 100, 25000, 0};
                         for (uint32_t work : workUs) {
                             // With a period of 4 ticks (20 ms), 19000 us of work from tick 12
                             // still ends before tick 16. The 25000 us from tick 20 ends at tick
                             // 25, past the target of 24; the reference still becomes 24, which
                             // puts the next wake at 28.
                             vTaskPreemptionPoint(work);
                             vTaskDelayUntil(&last, 4);
                             trace(std::to_string(xTaskGetTickCount()));
                         }
                     },
                     10000000));
    // The work of 25 ms (5 ticks) overran a period of 4: no wait that time, and the
    // next wake is back on the grid.
    const std::vector<std::string> expected = {"4", "8", "12", "16", "20", "25", "28"};
    EXPECT_EQ(expected, g_trace);
}

void returning_task(void *) {
    trace("ran");
}

TEST_F(Scheduling, TaskWhoseFunctionReturnsIsDeletedAndFreed) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         // Taken before the creation, so the equality at the end covers both the
                         // stack and the control block of the short task.
                         size_t before = xPortGetFreeHeapSize();
                         xTaskCreate(returning_task, "short", 100, nullptr, 6, nullptr);
                         char list[512];
                         vTaskList(list);
                         // The task outranks the body and has returned by now, but its entry and
                         // memory stay until the idle task runs, which needs the body to block.
                         EXPECT_NE(nullptr, strstr(list, "D\t6\t"));
                         EXPECT_NE(nullptr, strstr(list, "short"));
                         vTaskDelay(1);  // the idle task frees it
                         vTaskList(list);
                         EXPECT_EQ(nullptr, strstr(list, "short"));
                         EXPECT_EQ(before, xPortGetFreeHeapSize());
                     },
                     1000000));
    EXPECT_EQ(std::vector<std::string>{"ran"}, g_trace);
}

}  // namespace
