// A small single-threaded stand-in for the kernel, so sampling code runs in-process
// without a booted unit: queues that never wait, a counting heap that can be made
// to fail, a tick count the test sets.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct KernelDouble {
    uint32_t ticks = 0;
    // Allocation fails once this many bytes are in use (0: no limit), or always.
    size_t heapLimit = 0;
    bool heapFails = false;
    size_t heapInUse = 0;
    size_t allocations = 0;
    std::vector<std::string> tasksCreated;
    int resets = 0;
    struct Event {
        uint64_t atUs;
        void (*fn)(void *);
        void *context;
    };
    std::vector<Event> scheduled;
};

KernelDouble &kernel_double();
// Back to the initial state; every queue and block made so far is forgotten.
void kernel_double_reset();
