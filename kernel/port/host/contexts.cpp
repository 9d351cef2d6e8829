// The host port's contexts: every task is a coroutine on a host stack of its
// own, on the host thread that booted the unit.
//
// Design
// ------
// Every task is a coroutine with a host stack of its own, mmap'd with a guard
// page below it; the reset entry runs in one more such context (core.main).
// Only one context runs at a time, and all of them run on the host thread that
// called kernel_host_boot, so the firmware sees a single-core processor. A
// switch goes from the running context straight to the next one
// (context_switch.h: the kernel's own routine on x86-64, swapcontext
// elsewhere); there is no scheduler context in between. The caller of
// kernel_host_boot keeps its own context (host.boot); a stop switches back to
// it and never returns to the stopped context.
//
// Stack high-water mark: the deepest stack pointer a task had at a kernel call
// it made itself (a switch away, a critical section) marks its deepest use; the
// interrupt models, which on the host run on whichever stack is current, are
// left out, since the target runs interrupts on a stack of their own. A task
// that has made no such call yet falls back to scanning its zero-filled host
// stack up from the bottom for the lowest non-zero byte. The host bytes used are
// turned into target words at one 32-bit target word per 16 host bytes (a
// 64-bit host frame keeps 8-byte slots, 16-byte aligned, plus the host kernel's
// own switch frames); vTaskList reports stack words minus that, never below 0.
#include <sys/mman.h>
#include <unistd.h>

#include "host_port.h"
#include "kernel_core.h"

#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNEL_ASAN 1
#endif
#endif
#ifdef KERNEL_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace kern {

namespace {

void context_start() {
#ifdef KERNEL_ASAN
    const void *fromBottom = nullptr;
    size_t fromSize = 0;
    __sanitizer_finish_switch_fiber(nullptr, &fromBottom, &fromSize);
    if (!host.boot.port.stackLo) {
        host.boot.port.stackLo = const_cast<void *>(fromBottom);
        host.boot.port.stackBytes = fromSize;
    }
#endif
    context_run(core.cur);
}

// The host bytes the task's stack has used at its deepest, found by scanning the
// zero-filled stack up from its bottom. Not instrumented: it reads stack memory
// that AddressSanitizer may still hold poisoned.
#if defined(KERNEL_ASAN)
__attribute__((no_sanitize_address))
#endif
size_t
stack_used_bytes(const PortContext *c) {
    const volatile uint64_t *w = static_cast<const volatile uint64_t *>(c->stackLo);
    size_t words = c->stackBytes / sizeof(uint64_t);
    size_t i = 0;
    while (i < words && w[i] == 0) {
        ++i;
    }
    return (words - i) * sizeof(uint64_t);
}

constexpr size_t kHostBytesPerTargetWord = 16;

}  // namespace

bool port_context_create(Context *ctx) {
    PortContext *c = &ctx->port;
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t mapBytes = KERNEL_HOST_STACK_BYTES + page;
    void *map = mmap(nullptr, mapBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) {
        return false;
    }
    mprotect(map, page, PROT_NONE);
    c->map = map;
    c->mapBytes = mapBytes;
    c->stackLo = static_cast<char *>(map) + page;
    c->stackBytes = KERNEL_HOST_STACK_BYTES;
    switch_make(&c->sw, c->stackLo, c->stackBytes, context_start);
    return true;
}

void port_context_destroy(Context *ctx) {
    PortContext *c = &ctx->port;
    if (c->map) {
#ifdef KERNEL_ASAN
        // Frames abandoned on this stack leave poisoned shadow behind; a later
        // mapping at the same address must not inherit it.
        ASAN_UNPOISON_MEMORY_REGION(c->stackLo, c->stackBytes);
#endif
        munmap(c->map, c->mapBytes);
    }
    c->map = nullptr;
    c->stackLo = nullptr;
}

void port_switch(Context *to, bool forever) {
    Context *from = core.cur;
    if (from == to) {
        return;
    }
    if (core.inInterrupt == 0 && from->task != nullptr) {
        port_note_stack(&from->port);
    }
    core.cur = to;
#ifdef KERNEL_ASAN
    __sanitizer_start_switch_fiber(forever ? nullptr : &from->port.fakeStack, to->port.stackLo,
                                   to->port.stackBytes);
#else
    (void)forever;
#endif
    switch_swap(&from->port.sw, &to->port.sw);
#ifdef KERNEL_ASAN
    __sanitizer_finish_switch_fiber(from->port.fakeStack, nullptr, nullptr);
#endif
}

uint32_t port_stack_free_words(const Task *t) {
    const PortContext *c = &t->ctx.port;
    const uintptr_t top = uintptr_t(c->stackLo) + c->stackBytes;
    const size_t usedBytes =
        c->deepestSp != 0 && c->deepestSp < top ? top - c->deepestSp : stack_used_bytes(c);
    size_t usedWords = (usedBytes + kHostBytesPerTargetWord - 1) / kHostBytesPerTargetWord;
    return usedWords >= t->stackWords ? 0 : uint32_t(t->stackWords - usedWords);
}

}  // namespace kern

using namespace kern;

uint32_t kernel_host_stack_free_words(void *task) {
    for (ListNode *n = core.all.head.next; n != &core.all.head; n = n->next) {
        if (n->owner == task) {
            return port_stack_free_words(n->owner);
        }
    }
    return 0;
}

const char *kernel_host_switch_routine(void) {
    return switch_routine_name();
}
