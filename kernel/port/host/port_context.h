// The host port's side of a context, and the sizes the core charges to the
// arena (see core/port.h). Internal to the kernel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "context_switch.h"
#include "kernel_host.h"

namespace kern {

constexpr size_t kPortTcbBytes = KERNEL_TCB_BYTES;
// Stack words the port adds to each task's own (its switch frame): none here.
constexpr uint32_t kPortStackExtraWords = 0;
constexpr size_t kPortQueueHeaderBytes = KERNEL_QUEUE_HEADER_BYTES;
constexpr size_t kPortDefaultHeapBytes = KERNEL_DEFAULT_HEAP_BYTES;
// The core's records live in host memory; the arena is charged target sizes.
constexpr bool kPortRecordsInArena = false;

struct PortContext {
    SwitchContext sw;
    void *map = nullptr;  // the mapping, guard page included
    size_t mapBytes = 0;
    void *stackLo = nullptr;  // lowest usable stack byte
    size_t stackBytes = 0;
    void *fakeStack = nullptr;     // AddressSanitizer's record of this fiber
    uint64_t pendingChargeUs = 0;  // charged inside a critical section
    uintptr_t deepestSp = 0;       // lowest stack address seen at a kernel call; 0: none yet
};

// Notes how deep a task's stack is at a kernel call made by its own code (not
// by the interrupt models, which run on whichever stack is current but have a
// stack of their own on the target). Inline, so the depth is the caller's.
inline void port_note_stack(PortContext *c) {
    uintptr_t sp = uintptr_t(__builtin_frame_address(0));
    if (c->deepestSp == 0 || sp < c->deepestSp) {
        c->deepestSp = sp;
    }
}

}  // namespace kern

namespace kern {

// Nothing interrupts a kernel call on the host: the core's lock is empty.
inline uint32_t port_lock() {
    return 0;
}
inline void port_unlock(uint32_t) {}
// A critical section begins: nothing to mask on the host.
inline void port_critical_entering() {}

}  // namespace kern
