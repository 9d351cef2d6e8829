// Shared pieces of the kernel tests: a tick hook a test can set, a trace of
// what ran, and a runner for firmware-style entries.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "kernel_host.h"
#include "kernel_test.h"

// The tick hook calls this when set; each test sets its own (or leaves nullptr).
extern void (*g_testTickHook)(void);

// What ran, in order.
extern std::vector<std::string> g_trace;
void trace(const std::string &what);
// "name@unit-us"
void trace_at(const std::string &what);

struct EntryRun {
    int reason;
    uint64_t endUs;
};

// Configures a fresh kernel and boots `entry` with it.
EntryRun run_entry(void (*entry)(void), const KernelHostConfig &config);
EntryRun run_entry_fast(void (*entry)(void), uint64_t forUs, size_t heapBytes = 0);
