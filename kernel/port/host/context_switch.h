// The host kernel's switch between coroutines. Internal to the kernel.
//
// Two routines do the same job. On x86-64 the kernel's own saves only what the
// calling convention keeps across a call (rbx, rbp, r12-r15, the stack pointer,
// MXCSR and the x87 control word) on the stack it leaves and loads the same from
// the stack it resumes: no system call, no signal mask, no full FPU state. The
// portable one is getcontext/makecontext/swapcontext, used on other hosts and
// when the environment sets TWP_KERNEL_SWITCH=ucontext (tests run the kernel
// suite under both). The routine is chosen once per run, before its contexts are
// made, and every context of the run uses it.
#pragma once

#include <stddef.h>
#include <ucontext.h>

struct SwitchContext {
    void *sp = nullptr;  // own routine: the saved stack pointer
    ucontext_t uc;       // portable routine
};

enum SwitchRoutine {
    SWITCH_OWN,       // the kernel's own (x86-64)
    SWITCH_UCONTEXT,  // swapcontext
};

// Picks the routine for the next run: the kernel's own where there is one,
// unless TWP_KERNEL_SWITCH=ucontext.
void switch_choose_routine(void);
SwitchRoutine switch_routine(void);
// "own" or "ucontext".
const char *switch_routine_name(void);

// Makes `c` start `entry` (which never returns) on the stack
// [stackLo, stackLo + stackBytes) when it is first switched to.
void switch_make(SwitchContext *c, void *stackLo, size_t stackBytes, void (*entry)(void));

// Saves the running context in `from` and resumes `to`; returns when something
// switches back to `from`.
void switch_swap(SwitchContext *from, SwitchContext *to);
