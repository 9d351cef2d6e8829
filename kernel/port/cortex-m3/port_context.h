// The Cortex-M3 port's side of a context, and the sizes the core charges to the
// arena (see core/port.h). Internal to the kernel.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kern {

constexpr size_t kPortTcbBytes = 76;
// Stack words the port adds to each task's own: the frame a switch or an
// interrupt stacks (16 words) and the overrun check's margin (8), which the
// target's stack sizes do not count.
constexpr uint32_t kPortStackExtraWords = 24;
constexpr size_t kPortQueueHeaderBytes = 76;
constexpr size_t kPortDefaultHeapBytes = 46336;
// The core's records live in the arena blocks they are charged.
constexpr bool kPortRecordsInArena = true;

struct PortContext {
    uint32_t *sp = nullptr;       // saved process stack pointer (r4-r11 below the hardware frame)
    uint32_t *stackLo = nullptr;  // lowest word of the task's stack
    uint32_t stackWords = 0;
};

inline void port_note_stack(PortContext *) {}

}  // namespace kern

namespace kern {

// Masks every interrupt that may call the kernel (BASEPRI at the kernel's
// ceiling) and returns the mask it replaced; port_unlock puts it back.
constexpr uint32_t kPortKernelPriority = 0xA0;
inline uint32_t port_lock() {
    uint32_t old;
    __asm__ volatile("mrs %0, basepri" : "=r"(old));
    const uint32_t ceiling = kPortKernelPriority;
    __asm__ volatile("msr basepri_max, %0\n isb" ::"r"(ceiling) : "memory");
    return old;
}
// A critical section begins (port_critical_left unmasks at its end).
inline void port_critical_entering() {
    (void)port_lock();
}
inline void port_unlock(uint32_t old) {
    __asm__ volatile("msr basepri, %0\n isb" ::"r"(old) : "memory");
}

}  // namespace kern
