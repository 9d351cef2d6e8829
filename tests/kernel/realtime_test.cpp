// Real-time mode: unit time paced to the wall clock, an idle unit that sleeps,
// wakes from other threads and stops from other threads. The checks are loose
// lower bounds so a loaded host does not make them fail.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel_tests.h"

namespace {

double cpu_seconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

KernelHostConfig realtime(uint64_t forUs) {
    KernelHostConfig config;
    config.clock = KERNEL_CLOCK_REALTIME;
    config.runForUs = forUs;
    return config;
}

TEST(RealTime, TicksFollowTheWallClockAndAnIdleUnitSleeps) {
    auto wallStart = std::chrono::steady_clock::now();
    double cpuStart = cpu_seconds();
    EXPECT_EQ(1, kernel_test_run_config(realtime(5000000), [] {
                  EXPECT_EQ(KERNEL_CLOCK_REALTIME, kernel_host_clock());
                  vTaskDelay(100);  // 500 ms
              }));
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    double cpu = cpu_seconds() - cpuStart;
    EXPECT_GE(wall, 0.49);
    EXPECT_LT(cpu, 0.25) << "an idle unit should sleep";
}

TEST(RealTime, BusyTaskIsPacedToo) {
    auto wallStart = std::chrono::steady_clock::now();
    EXPECT_EQ(1, kernel_test_run_config(realtime(5000000), [] {
                  while (kernel_host_now_us() < 100000) {
                      vTaskPreemptionPoint(50);
                  }
              }));
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    EXPECT_GE(wall, 0.095);
}

std::atomic<int> g_pending{0};
xSemaphoreHandle g_input;
int g_sawMayBlock = -1;

void input_poller(void *, int mayBlock) {
    g_sawMayBlock = mayBlock;
    if (g_pending.exchange(0)) {
        portBASE_TYPE woken = pdFALSE;
        xQueueSendFromISR(g_input, nullptr, &woken);
    }
}

TEST(RealTime, WakeFromAnotherThreadBringsInputInAndStopEndsTheRun) {
    int reason = -1;
    std::thread other;
    int got = 0;
    EXPECT_EQ(0, kernel_test_run_config(
                     realtime(0),
                     [&] {
                         g_input = xQueueCreate(1, 0);
                         kernel_host_add_poller(input_poller, nullptr);
                         other = std::thread([] {
                             std::this_thread::sleep_for(std::chrono::milliseconds(30));
                             g_pending = 1;
                             kernel_host_wake();
                             std::this_thread::sleep_for(std::chrono::milliseconds(60));
                             kernel_host_stop(KERNEL_STOP_RESET);
                             kernel_host_stop(KERNEL_STOP_WATCHDOG);  // the first wins
                         });
                         got = xQueueReceive(g_input, nullptr, portMAX_DELAY);
                         vTaskDelay(portMAX_DELAY - 1);  // until stopped
                     },
                     5, nullptr, &reason));
    other.join();
    EXPECT_EQ(1, got);
    EXPECT_EQ(0, g_sawMayBlock);
    EXPECT_EQ(KERNEL_STOP_RESET, reason);
    // The stop came 90 ms of wall time in; unit time trails the wall clock by up to
    // a 20 ms step, and more when a loaded host wakes the unit late.
    EXPECT_GE(kernel_host_now_us(), 50000u);
}

}  // namespace
