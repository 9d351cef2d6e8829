/*
 * Runs a caller's function as a task on a freshly configured host kernel and turns the outcome
 * into a return value or an exception. The body, its priority and its result travel through
 * file-level variables, because the boot entry takes no arguments; runs must therefore not
 * overlap. The task stores the result and stops the kernel, and only after boot returns does the
 * caller's side read it.
 */
#include "kernel_test.h"

#include <exception>
#include <utility>

#include "kernel.h"

namespace {

std::function<void()> g_body;
unsigned g_priority = 5;
bool g_finished = false;
std::exception_ptr g_error;

void test_task(void *) {
    try {
        g_body();
        g_finished = true;
    } catch (...) {
        g_error = std::current_exception();
    }
    kernel_host_stop(KERNEL_STOP_REQUESTED);
}

void test_entry(void) {
    xTaskCreate(test_task, "test", 1000, nullptr, g_priority, nullptr);
    vTaskStartScheduler();
}

}  // namespace

int kernel_test_run_config(const KernelHostConfig &config, std::function<void()> body,
                           unsigned priority, std::function<void()> beforeBoot, int *reason) {
    g_body = std::move(body);
    g_priority = priority;
    g_finished = false;
    g_error = nullptr;
    kernel_host_configure(config);
    if (beforeBoot) {
        beforeBoot();
    }
    int stopped = kernel_host_boot(test_entry);
    if (reason) {
        *reason = stopped;
    }
    // Releases the closure and whatever it captured before the result is returned or the exception
    // rethrown.
    g_body = nullptr;
    if (g_error) {
        std::exception_ptr error = g_error;
        g_error = nullptr;
        std::rethrow_exception(error);
    }
    return g_finished ? 1 : 0;
}

int kernel_test_run(std::function<void()> body, uint64_t maxUnitUs, unsigned priority) {
    KernelHostConfig config;
    config.clock = KERNEL_CLOCK_FAST;
    config.runForUs = maxUnitUs;
    return kernel_test_run_config(config, std::move(body), priority);
}
