// Small helpers for the port tests: boot a fresh fast kernel with a set-up
// function, tasks from lambdas, and actions at given unit times.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>

#include "kernel.h"
#include "kernel_host.h"

namespace porttest {

inline std::function<void()> &setup_slot() {
    static std::function<void()> setup;
    return setup;
}

inline void entry() {
    setup_slot()();
    vTaskStartScheduler();
}

// Runs `setup` as the reset entry (before the scheduler starts), then the unit
// until `forUs` of unit time has passed or something stops it.
inline int boot(std::function<void()> setup, uint64_t forUs) {
    KernelHostConfig config;
    config.clock = KERNEL_CLOCK_FAST;
    config.runForUs = forUs;
    kernel_host_configure(config);
    setup_slot() = std::move(setup);
    return kernel_host_boot(entry);
}

inline std::deque<std::function<void()>> &task_bodies() {
    static std::deque<std::function<void()>> bodies;
    return bodies;
}

inline void task_trampoline(void *parameter) {
    size_t index = reinterpret_cast<size_t>(parameter);
    task_bodies()[index]();
    for (;;) {
        vTaskDelay(portMAX_DELAY);
    }
}

// A task running `body` once (then waiting forever).
inline void task(const char *name, unsigned priority, std::function<void()> body) {
    task_bodies().push_back(std::move(body));
    xTaskCreate(task_trampoline, name, 200, reinterpret_cast<void *>(task_bodies().size() - 1),
                priority, nullptr);
}

inline std::deque<std::unique_ptr<std::function<void()>>> &actions() {
    static std::deque<std::unique_ptr<std::function<void()>>> stored;
    return stored;
}

inline void action_trampoline(void *context) {
    (*static_cast<std::function<void()> *>(context))();
}

// `fn` in interrupt context at unit time `atUs`.
inline void at(uint64_t atUs, std::function<void()> fn) {
    actions().push_back(std::make_unique<std::function<void()>>(std::move(fn)));
    kernel_host_schedule(atUs, action_trampoline, actions().back().get());
}

inline void reset() {
    task_bodies().clear();
    actions().clear();
}

}  // namespace porttest
