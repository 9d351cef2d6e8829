// Runs a piece of test code inside a task on a fresh fast kernel.
//
//   TEST(MyQueue, Hands Over) {
//       EXPECT_EQ(1, kernel_test_run([] {
//           xQueueHandle q = xQueueCreate(2, 4);
//           ...                      // kernel calls block and time passes
//       }, 10 * 1000 * 1000));        // at most 10 s of unit time
//   }
//
// kernel_test_run configures a fresh kernel (fast clock, the default arena, unit
// time 0), creates a task "test" (1000 stack words, the given priority) that runs
// `body`, and starts the scheduler. The run ends when body returns, when
// maxUnitUs of unit time have passed, or when something calls kernel_host_stop.
// It returns 1 when body ran to its end and 0 otherwise. GoogleTest assertions
// work inside body (a failed ASSERT_* returns from body, which ends the run). An
// exception that escapes body ends the run and is rethrown to the caller.
//
// The kernel's weak vApplicationTickHook does nothing; a test that needs one
// defines its own. Any other tasks body creates run alongside it; pollers and
// events may be added from body or, with kernel_test_run_config, before boot.
#pragma once

#include <stdint.h>

#include <functional>

#include "kernel_host.h"

int kernel_test_run(std::function<void()> body, uint64_t maxUnitUs, unsigned priority = 5);

// The same with a configuration of the caller's (clock, heap size, start time,
// start tick count; runForUs is the time limit, 0 for none). `beforeBoot` runs
// after kernel_host_configure and before kernel_host_boot (e.g. to schedule
// events). Returns 1 when body ran to its end, 0 otherwise; `reason`, when not
// nullptr, receives kernel_host_boot's KernelStopReason.
int kernel_test_run_config(const KernelHostConfig &config, std::function<void()> body,
                           unsigned priority = 5, std::function<void()> beforeBoot = nullptr,
                           int *reason = nullptr);
