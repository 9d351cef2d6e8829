// The kernel's own exclusion: every kernel call holds a CoreLock while it
// touches the core's state, so no interrupt that calls the kernel runs in the
// middle of it. On the host port nothing can interrupt a kernel call and the
// lock is empty; on a processor it masks those interrupts. Internal to the kernel.
#pragma once

#include <stdint.h>

#include "port_context.h"

namespace kern {

struct CoreLock {
    CoreLock() : saved(port_lock()) {}
    ~CoreLock() { port_unlock(saved); }
    CoreLock(const CoreLock &) = delete;
    CoreLock &operator=(const CoreLock &) = delete;
    uint32_t saved;
};

}  // namespace kern
