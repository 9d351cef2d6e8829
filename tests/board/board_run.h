// Runs a firmware entry on a fresh fast kernel for a stretch of unit time.
#pragma once

#include <stdint.h>

#include "kernel_host.h"

struct BoardRun {
    int reason;      // KernelStopReason
    uint64_t endUs;  // unit time when the run ended
};

inline BoardRun board_run(void (*entry)(void), uint64_t forUs, uint64_t startUs = 0) {
    KernelHostConfig config;
    config.clock = KERNEL_CLOCK_FAST;
    config.runForUs = forUs;
    config.startUs = startUs;
    kernel_host_configure(config);
    BoardRun run;
    run.reason = kernel_host_boot(entry);
    run.endUs = kernel_host_now_us();
    return run;
}

constexpr uint64_t kSecondUs = 1000000u;
