// How fast the host kernel runs the unit in fast mode:
//   - unit seconds per wall second for an idle unit (the idle task and a
//     priority-6 task woken by the tick hook on every tick, as the logger is);
//   - the same with a busy priority-2 task calling vTaskPreemptionPoint;
//   - the cost of one task switch (two tasks ping-ponging on two queues);
//   - the switch routine alone (two bare contexts handing over to each other),
//     the kernel's own and swapcontext.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "context_switch.h"

#include "kernel.h"
#include "kernel_host.h"

namespace {

xSemaphoreHandle g_onTick = nullptr;
uint64_t g_tickTaskRuns = 0;

void tick_task(void *) {
    for (;;) {
        if (xQueueReceive(g_onTick, nullptr, portMAX_DELAY)) {
            ++g_tickTaskRuns;
        }
    }
}

void busy_task(void *) {
    for (;;) {
        vTaskPreemptionPoint(100);
    }
}

bool g_withBusy = false;

void ticking_entry(void) {
    g_onTick = xQueueCreate(1, 0);
    xTaskCreate(tick_task, "logger", 200, nullptr, 6, nullptr);
    if (g_withBusy) {
        xTaskCreate(busy_task, "busy", 1000, nullptr, 2, nullptr);
    }
    vTaskStartScheduler();
}

void run_unit_hour(benchmark::State &state, bool withBusy) {
    g_withBusy = withBusy;
    const uint64_t unitUs = uint64_t(state.range(0)) * 1000000u;
    double wallSeconds = 0;
    for (auto _ : state) {
        KernelHostConfig config;
        config.clock = KERNEL_CLOCK_FAST;
        config.runForUs = unitUs;
        kernel_host_configure(config);
        g_tickTaskRuns = 0;
        auto start = std::chrono::steady_clock::now();
        kernel_host_boot(ticking_entry);
        wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (g_tickTaskRuns != unitUs / 5000u) {
            state.SkipWithError("the tick task missed ticks");
        }
    }
    state.counters["unit_s_per_wall_s"] =
        benchmark::Counter(double(unitUs) / 1e6 * double(state.iterations()) / wallSeconds);
    state.counters["ns_per_tick"] = benchmark::Counter(
        wallSeconds * 1e9 / (double(unitUs / 5000u) * double(state.iterations())));
}

void BM_FastIdleWithTickTask(benchmark::State &state) {
    run_unit_hour(state, false);
}
BENCHMARK(BM_FastIdleWithTickTask)->Arg(3600)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FastBusyWithTickTask(benchmark::State &state) {
    run_unit_hour(state, true);
}
BENCHMARK(BM_FastBusyWithTickTask)->Arg(600)->Unit(benchmark::kMillisecond)->Iterations(1);

xQueueHandle g_ping = nullptr;
xQueueHandle g_pong = nullptr;
benchmark::State *g_state = nullptr;

void pong_task(void *) {
    for (;;) {
        uint32_t v;
        xQueueReceive(g_ping, &v, portMAX_DELAY);
        xQueueSend(g_pong, &v, portMAX_DELAY);
    }
}

void ping_task(void *) {
    uint32_t v = 0;
    for (auto _ : *g_state) {
        xQueueSend(g_ping, &v, portMAX_DELAY);     // switches to pong
        xQueueReceive(g_pong, &v, portMAX_DELAY);  // and back
    }
    kernel_host_stop(KERNEL_STOP_REQUESTED);
}

void ping_entry(void) {
    g_onTick = nullptr;
    g_ping = xQueueCreate(1, sizeof(uint32_t));
    g_pong = xQueueCreate(1, sizeof(uint32_t));
    xTaskCreate(ping_task, "ping", 200, nullptr, 3, nullptr);
    xTaskCreate(pong_task, "pong", 200, nullptr, 4, nullptr);
    vTaskStartScheduler();
}

// Each iteration is two switches (to pong and back).
void BM_ContextSwitchPingPong(benchmark::State &state) {
    KernelHostConfig config;
    kernel_host_configure(config);
    g_state = &state;
    kernel_host_boot(ping_entry);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_ContextSwitchPingPong);

SwitchContext g_benchMain;
SwitchContext g_benchOther;

void bare_other(void) {
    for (;;) {
        switch_swap(&g_benchOther, &g_benchMain);
    }
}

// Each iteration is two switches (there and back). Arg 0: the kernel's own
// routine, 1: swapcontext.
void BM_SwitchRoutine(benchmark::State &state) {
    setenv("TWP_KERNEL_SWITCH", state.range(0) ? "ucontext" : "own", 1);
    switch_choose_routine();
    state.SetLabel(switch_routine_name());
    std::vector<char> stack(64 * 1024);
    switch_make(&g_benchOther, stack.data(), stack.size(), bare_other);
    for (auto _ : state) {
        switch_swap(&g_benchMain, &g_benchOther);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
    unsetenv("TWP_KERNEL_SWITCH");
    switch_choose_routine();
}
BENCHMARK(BM_SwitchRoutine)->Arg(0)->Arg(1);

}  // namespace

// The logger's pacing: the tick hook gives the semaphore on every tick.
void vApplicationTickHook(void) {
    if (g_onTick) {
        portBASE_TYPE woken = pdFALSE;
        xQueueSendFromISR(g_onTick, nullptr, &woken);
    }
}

BENCHMARK_MAIN();
