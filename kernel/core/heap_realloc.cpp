// pvPortRealloc over either heap (heap.cpp, heap_arena.cpp): a fresh block,
// the old one's bytes copied as far as both hold them, the old one freed. A
// pointer that is not a block in use, or a request that cannot be met, returns
// nullptr and leaves the old block as it was.
#include <string.h>

#include "core_lock.h"
#include "kernel.h"
#include "kernel_core.h"
#include "kernel_heap.h"

void *pvPortRealloc(void *block, size_t size) {
    kern::CoreLock lock;
    if (kern::refused_in_interrupt("pvPortRealloc")) {
        return nullptr;
    }
    if (!block) {
        return pvPortMalloc(size);
    }
    size_t oldSize = 0;
    if (!heap_block_requested(block, &oldSize)) {
        return nullptr;
    }
    void *fresh = pvPortMalloc(size);
    if (!fresh) {
        return nullptr;
    }
    memcpy(fresh, block, oldSize < size ? oldSize : size);
    vPortFree(block);
    return fresh;
}
