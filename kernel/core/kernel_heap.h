// The kernel's arena: the one fixed heap behind pvPortMalloc. Internal to the
// kernel; the firmware uses the pvPort* calls of kernel.h.
#pragma once

#include <stddef.h>

// Replaces the arena with a fresh, empty one of `bytes` (rounded down to 8).
// Every block of the old arena is gone.
void heap_configure(size_t bytes);

// Frees the arena's host memory. The next allocation sets up a default arena.
void heap_release(void);

// The bytes asked for by the block in use at `block`, for pvPortRealloc
// (heap_realloc.cpp, shared by both heaps); false when `block` is not one.
// Called with the core lock held.
bool heap_block_requested(const void *block, size_t *bytes);

// The arena's size in bytes (0 when there is none yet).
size_t heap_size(void);

// The arena now: its size, the free bytes and the fewest there have been since
// it was set up (headers included), the largest free block, the blocks in use
// and the requests that could not be met.
struct HeapStats {
    size_t arenaBytes = 0;
    size_t freeBytes = 0;
    size_t minFreeBytes = 0;
    size_t largestFreeBlock = 0;
    size_t usedBlocks = 0;
    size_t failedRequests = 0;
};
HeapStats heap_stats(void);
