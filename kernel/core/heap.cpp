// The kernel heap: one fixed arena, first fit, free neighbours coalesced.
// Portable (the arena's memory comes from the C library).
//
// Layout, as on the target: every block is an 8-byte header followed by its
// payload rounded up to 8 bytes, so payloads are 8-byte aligned and a request of
// n bytes costs round8(n) + 8 bytes of the arena. xPortGetFreeHeapSize is the sum
// of the free blocks, headers included.
//
// The block records (offset, size, free) are kept in a host table sorted by
// offset rather than inside the arena, so a firmware overrun of one block cannot
// corrupt the allocator; under AddressSanitizer every byte of the arena except the
// live payloads is poisoned, so such an overrun, a use after free or a double
// free is reported at the faulting access.
//
// Invariants:
//   - the table covers the arena exactly: blocks are contiguous, in offset order;
//   - no two free blocks are neighbours (freeing coalesces at once);
//   - g_freeBytes is the sum of the sizes of the free blocks.
//
// Failures are honest: a request that no free block can hold, or of 0 bytes,
// returns nullptr and changes nothing. Freeing nullptr, a pointer the arena did
// not hand out, or a block already free does nothing.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core_lock.h"
#include "kernel.h"
#include "kernel_core.h"
#include "kernel_heap.h"
#include "port_context.h"

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_ASAN 1
#endif
#endif
#ifdef HEAP_ASAN
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define HEAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define HEAP_POISON(p, n) ((void)(p), (void)(n))
#define HEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kHeader = 8;
constexpr size_t kAlign = 8;
constexpr size_t kMinSplit = kHeader + kAlign;  // smallest remainder worth a block

struct Block {
    size_t offset;     // of the header, from the arena's start
    size_t size;       // header included
    size_t requested;  // payload bytes asked for (0 when free)
    bool free;
};

uint8_t *g_arena = nullptr;
size_t g_arenaBytes = 0;
size_t g_freeBytes = 0;
size_t g_minFreeBytes = 0;  // the fewest free bytes since the arena was set up
size_t g_failedRequests = 0;
std::vector<Block> g_blocks;

void ensure_arena() {
    if (!g_arena) {
        heap_configure(kern::kPortDefaultHeapBytes);
    }
}

// The index of the used block whose payload starts at `p`, or -1.
long find_block(const void *p) {
    if (!g_arena || !p) {
        return -1;
    }
    const uint8_t *b = static_cast<const uint8_t *>(p);
    if (b < g_arena + kHeader || b >= g_arena + g_arenaBytes) {
        return -1;
    }
    size_t offset = size_t(b - g_arena) - kHeader;
    size_t lo = 0, hi = g_blocks.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (g_blocks[mid].offset < offset) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < g_blocks.size() && g_blocks[lo].offset == offset && !g_blocks[lo].free) {
        return long(lo);
    }
    return -1;
}

}  // namespace

void heap_configure(size_t bytes) {
    heap_release();
    bytes &= ~(kAlign - 1);
    // Room for at least one header, so the table is never empty.
    if (bytes < kMinSplit) {
        bytes = kMinSplit;
    }
    g_arena = static_cast<uint8_t *>(aligned_alloc(16, (bytes + 15) & ~size_t(15)));
    if (!g_arena) {
        g_arenaBytes = 0;
        g_freeBytes = 0;
        return;
    }
    g_arenaBytes = bytes;
    g_freeBytes = bytes;
    g_minFreeBytes = bytes;
    g_failedRequests = 0;
    g_blocks.push_back(Block{0, bytes, 0, true});
    HEAP_POISON(g_arena, bytes);
}

void heap_release(void) {
    if (g_arena) {
        HEAP_UNPOISON(g_arena, g_arenaBytes);
        free(g_arena);
    }
    g_arena = nullptr;
    g_arenaBytes = 0;
    g_freeBytes = 0;
    g_minFreeBytes = 0;
    g_failedRequests = 0;
    std::vector<Block>().swap(g_blocks);
}

size_t heap_size(void) {
    return g_arenaBytes;
}

void *pvPortMalloc(size_t size) {
    kern::CoreLock lock;
    if (kern::refused_in_interrupt("pvPortMalloc")) {
        return nullptr;
    }
    ensure_arena();
    if (size == 0 || size > g_arenaBytes) {
        g_failedRequests += size != 0;
        return nullptr;
    }
    size_t need = ((size + kAlign - 1) & ~(kAlign - 1)) + kHeader;
    for (size_t i = 0; i < g_blocks.size(); ++i) {
        Block &b = g_blocks[i];
        if (!b.free || b.size < need) {
            continue;
        }
        if (b.size - need >= kMinSplit) {
            Block rest{b.offset + need, b.size - need, 0, true};
            b.size = need;
            g_blocks.insert(g_blocks.begin() + long(i) + 1, rest);
        }
        Block &taken = g_blocks[i];
        taken.free = false;
        taken.requested = size;
        g_freeBytes -= taken.size;
        if (g_freeBytes < g_minFreeBytes) {
            g_minFreeBytes = g_freeBytes;
        }
        uint8_t *payload = g_arena + taken.offset + kHeader;
        HEAP_UNPOISON(payload, size);
        return payload;
    }
    g_failedRequests++;
    return nullptr;
}

void vPortFree(void *block) {
    kern::CoreLock lock;
    if (kern::refused_in_interrupt("vPortFree")) {
        return;
    }
    long i = find_block(block);
    if (i < 0) {
        return;
    }
    Block &b = g_blocks[size_t(i)];
    HEAP_POISON(g_arena + b.offset + kHeader, b.size - kHeader);
    b.free = true;
    b.requested = 0;
    g_freeBytes += b.size;
    if (size_t(i) + 1 < g_blocks.size() && g_blocks[size_t(i) + 1].free) {
        b.size += g_blocks[size_t(i) + 1].size;
        g_blocks.erase(g_blocks.begin() + i + 1);
    }
    if (i > 0 && g_blocks[size_t(i) - 1].free) {
        g_blocks[size_t(i) - 1].size += g_blocks[size_t(i)].size;
        g_blocks.erase(g_blocks.begin() + i);
    }
}

bool heap_block_requested(const void *block, size_t *bytes) {
    long i = find_block(block);
    if (i < 0) {
        return false;
    }
    *bytes = g_blocks[size_t(i)].requested;
    return true;
}

size_t xPortGetFreeHeapSize(void) {
    kern::CoreLock lock;
    ensure_arena();
    return g_freeBytes;
}

size_t xPortGetTotalHeapSize(void) {
    kern::CoreLock lock;
    ensure_arena();
    return g_arenaBytes;
}

HeapStats heap_stats(void) {
    kern::CoreLock lock;
    HeapStats stats;
    stats.arenaBytes = g_arenaBytes;
    stats.freeBytes = g_freeBytes;
    stats.minFreeBytes = g_minFreeBytes;
    stats.failedRequests = g_failedRequests;
    for (const Block &b : g_blocks) {
        if (b.free) {
            stats.largestFreeBlock =
                b.size > stats.largestFreeBlock ? b.size : stats.largestFreeBlock;
        } else {
            stats.usedBlocks++;
        }
    }
    return stats;
}
