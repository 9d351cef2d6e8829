// The kernel heap for a port whose arena is the processor's own memory: one
// fixed arena, first fit, each block's record in its own 8-byte header. The
// same layout and charges as heap.cpp (a request of n bytes costs round8(n) + 8
// bytes; xPortGetFreeHeapSize counts free blocks, headers included), without
// heap.cpp's table kept outside the arena, which a processor with 64 KB has no
// room for.
//
// Header: the block's size in bytes (header included) with bit 0 set while in
// use, then the payload bytes asked for tagged with kUsedTag (0 when free).
//
// Invariants:
//   - the blocks cover the arena exactly, each starting where the one before
//     it ends;
//   - g_freeBytes is the sum of the sizes of the free blocks;
//   - free neighbours are joined when malloc walks past them, so a free block
//     may be followed by free blocks until then.
//
// Failures are honest: a request no free block can hold, or of 0 bytes,
// returns nullptr and changes nothing. Freeing nullptr, or a pointer whose
// header is not that of a block in use, does nothing.
#include <stdint.h>
#include <string.h>

#include "core_lock.h"
#include "kernel.h"
#include "kernel_core.h"
#include "kernel_heap.h"
#include "port_context.h"

namespace {

constexpr uint32_t kHeader = 8;
constexpr uint32_t kAlign = 8;
constexpr uint32_t kMinSplit = kHeader + kAlign;
constexpr uint32_t kUsed = 1u;
constexpr uint32_t kUsedTag = 0xA5C30000u;  // requested sizes stay below 64 KB

struct Header {
    uint32_t size;       // | kUsed while in use
    uint32_t requested;  // | kUsedTag while in use
};
static_assert(sizeof(Header) == kHeader, "the header is 8 bytes, as charged");

alignas(8) uint8_t g_arena[kern::kPortDefaultHeapBytes];
uint32_t g_arenaBytes = 0;
uint32_t g_freeBytes = 0;
uint32_t g_minFreeBytes = 0;
uint32_t g_failedRequests = 0;

Header *at(uint32_t offset) {
    return reinterpret_cast<Header *>(g_arena + offset);
}

void ensure_arena() {
    if (!g_arenaBytes) {
        heap_configure(sizeof g_arena);
    }
}

Header *header_of(void *p) {
    uint8_t *b = static_cast<uint8_t *>(p);
    if (!p || b < g_arena + kHeader || b >= g_arena + g_arenaBytes ||
        (uint32_t(b - g_arena) & (kAlign - 1)) != 0) {
        return nullptr;
    }
    Header *h = reinterpret_cast<Header *>(b - kHeader);
    const uint32_t size = h->size & ~kUsed;
    if (!(h->size & kUsed) || (h->requested & 0xFFFF0000u) != kUsedTag || size < kMinSplit ||
        size > g_arenaBytes - uint32_t(b - kHeader - g_arena)) {
        return nullptr;
    }
    return h;
}

}  // namespace

void heap_configure(size_t bytes) {
    if (bytes > sizeof g_arena) {
        bytes = sizeof g_arena;
    }
    g_arenaBytes = uint32_t(bytes) & ~(kAlign - 1);
    g_freeBytes = g_minFreeBytes = g_arenaBytes;
    g_failedRequests = 0;
    *at(0) = Header{g_arenaBytes, 0};
}

void heap_release(void) {
    g_arenaBytes = 0;
}

size_t heap_size(void) {
    ensure_arena();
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
    const uint32_t need = ((uint32_t(size) + kAlign - 1) & ~(kAlign - 1)) + kHeader;
    for (uint32_t off = 0; off < g_arenaBytes;) {
        Header *h = at(off);
        if (h->size & kUsed) {
            off += h->size & ~kUsed;
            continue;
        }
        // Join the free blocks that follow.
        while (off + h->size < g_arenaBytes && !(at(off + h->size)->size & kUsed)) {
            h->size += at(off + h->size)->size;
        }
        if (h->size >= need) {
            if (h->size - need >= kMinSplit) {
                *at(off + need) = Header{h->size - need, 0};
                h->size = need;
            }
            g_freeBytes -= h->size;
            if (g_freeBytes < g_minFreeBytes) {
                g_minFreeBytes = g_freeBytes;
            }
            h->requested = kUsedTag | uint32_t(size);
            h->size |= kUsed;
            return reinterpret_cast<uint8_t *>(h) + kHeader;
        }
        off += h->size;
    }
    g_failedRequests++;
    return nullptr;
}

void vPortFree(void *block) {
    kern::CoreLock lock;
    if (kern::refused_in_interrupt("vPortFree")) {
        return;
    }
    Header *h = header_of(block);
    if (!h) {
        return;
    }
    h->size &= ~kUsed;
    h->requested = 0;
    g_freeBytes += h->size;
}

bool heap_block_requested(const void *block, size_t *bytes) {
    Header *h = header_of(const_cast<void *>(block));
    if (!h) {
        return false;
    }
    *bytes = h->requested & 0xFFFFu;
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
    uint32_t run = 0;
    for (uint32_t off = 0; off < g_arenaBytes;) {
        const Header *h = at(off);
        const uint32_t size = h->size & ~kUsed;
        if (h->size & kUsed) {
            stats.usedBlocks++;
            run = 0;
        } else {
            run += size;
            stats.largestFreeBlock = run > stats.largestFreeBlock ? run : stats.largestFreeBlock;
        }
        off += size;
    }
    return stats;
}
