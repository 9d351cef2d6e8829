/*
 * Holds the trace and tick hook that the kernel tests share, and boots entries. run_entry
 * configures before it boots and reads the clock after boot returns, so endUs is the stop time;
 * run_entry_fast fills a fast-clock config and passes it on.
 */
#include "kernel_tests.h"

void (*g_testTickHook)(void) = nullptr;
std::vector<std::string> g_trace;

void vApplicationTickHook(void) {
    if (g_testTickHook) {
        g_testTickHook();
    }
}

void trace(const std::string &what) {
    g_trace.push_back(what);
}

void trace_at(const std::string &what) {
    g_trace.push_back(what + "@" + std::to_string(kernel_host_now_us()));
}

EntryRun run_entry(void (*entry)(void), const KernelHostConfig &config) {
    kernel_host_configure(config);
    EntryRun run;
    run.reason = kernel_host_boot(entry);
    run.endUs = kernel_host_now_us();
    return run;
}

EntryRun run_entry_fast(void (*entry)(void), uint64_t forUs, size_t heapBytes) {
    KernelHostConfig config;
    config.clock = KERNEL_CLOCK_FAST;
    config.runForUs = forUs;
    config.heapBytes = heapBytes;
    return run_entry(entry, config);
}
