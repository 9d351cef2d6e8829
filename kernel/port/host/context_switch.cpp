// The host kernel's switch routines (see context_switch.h).
#include "context_switch.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__)
#define SWITCH_HAVE_OWN 1

// void switch_stacks(void **saveSp, void *loadSp)
//
// Pushes the callee-saved registers and the floating-point control state on the
// running stack, stores the stack pointer in *saveSp, loads loadSp and pops the
// same from there. The return address on the loaded stack is where the resumed
// context called switch_stacks, or its entry for a fresh context.
//
// Frame, from the saved stack pointer up: MXCSR (4 bytes), x87 control word (2),
// 2 unused, r15, r14, r13, r12, rbx, rbp, return address.
extern "C" void twp_switch_stacks(void **saveSp, void *loadSp);
asm(R"(
    .text
    .globl twp_switch_stacks
    .hidden twp_switch_stacks
    .type twp_switch_stacks, @function
    .p2align 4
twp_switch_stacks:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size twp_switch_stacks, .-twp_switch_stacks
)");

namespace {

constexpr size_t kFrameWords = 9;  // control state, six registers, entry, end marker

void make_own(SwitchContext *c, void *stackLo, size_t stackBytes, void (*entry)(void)) {
    uintptr_t top = (uintptr_t(stackLo) + stackBytes) & ~uintptr_t(15);
    uint64_t *frame = reinterpret_cast<uint64_t *>(top) - kFrameWords;
    memset(frame, 0, kFrameWords * sizeof(uint64_t));
    // A fresh context starts with the floating-point control state of its maker.
    uint32_t mxcsr;
    uint16_t fcw;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fcw));
    memcpy(&frame[0], &mxcsr, sizeof mxcsr);
    memcpy(reinterpret_cast<char *>(&frame[0]) + 4, &fcw, sizeof fcw);
    // frame[1..6]: r15, r14, r13, r12, rbx, rbp, all zero (rbp 0 ends a backtrace).
    frame[7] = uint64_t(uintptr_t(entry));
    // frame[8]: the return address entry would use, 0; it sits where a caller's
    // return address would, so entry starts with the stack aligned as after a call.
    c->sp = frame;
}

}  // namespace
#else
#define SWITCH_HAVE_OWN 0
#endif

namespace {

SwitchRoutine g_routine = SWITCH_HAVE_OWN ? SWITCH_OWN : SWITCH_UCONTEXT;

}  // namespace

void switch_choose_routine(void) {
    const char *forced = getenv("TWP_KERNEL_SWITCH");
    g_routine = SWITCH_HAVE_OWN && !(forced && strcmp(forced, "ucontext") == 0) ? SWITCH_OWN
                                                                                : SWITCH_UCONTEXT;
}

SwitchRoutine switch_routine(void) {
    return g_routine;
}

const char *switch_routine_name(void) {
    return g_routine == SWITCH_OWN ? "own" : "ucontext";
}

void switch_make(SwitchContext *c, void *stackLo, size_t stackBytes, void (*entry)(void)) {
#if SWITCH_HAVE_OWN
    if (g_routine == SWITCH_OWN) {
        make_own(c, stackLo, stackBytes, entry);
        return;
    }
#endif
    getcontext(&c->uc);
    c->uc.uc_stack.ss_sp = stackLo;
    c->uc.uc_stack.ss_size = stackBytes;
    c->uc.uc_link = nullptr;
    makecontext(&c->uc, entry, 0);
}

void switch_swap(SwitchContext *from, SwitchContext *to) {
#if SWITCH_HAVE_OWN
    if (g_routine == SWITCH_OWN) {
        twp_switch_stacks(&from->sp, to->sp);
        return;
    }
#endif
    swapcontext(&from->uc, &to->uc);
}
