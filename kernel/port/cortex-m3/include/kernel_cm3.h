// What the Cortex-M3 port gives the board it runs on: the start of the reset
// entry, the brackets of a kernel-safe interrupt handler, and the priorities.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Interrupt priorities (the upper bits of an 8-bit priority field). Handlers
// that call the kernel's FromISR functions run at KERNEL_CM3_KERNEL_PRIORITY or
// less urgently: a critical section masks them. A handler more urgent than the
// ceiling is never masked and must not call the kernel.
#define KERNEL_CM3_KERNEL_PRIORITY 0xA0u
#define KERNEL_CM3_DEVICE_PRIORITY 0xC0u  // the board's device interrupts
#define KERNEL_CM3_LOWEST_PRIORITY 0xF0u  // PendSV and SysTick

// The processor clock the tick is counted in (SysTick counts it).
#define KERNEL_CM3_CPU_HZ 12000000u

// The reset handler's last step: runs `entry` (the firmware's reset entry) as
// the kernel's main context. Does not return.
void kernel_cm3_run_reset_entry(int (*entry)(void));

// Brackets of a device interrupt handler that calls the kernel: a task the
// handler readied that outranks the interrupted one runs as the handler returns.
void kernel_cm3_interrupt_enter(void);
void kernel_cm3_interrupt_leave(void);

// Cycles of KERNEL_CM3_CPU_HZ the idle task has spent waiting for an
// interrupt since reset (the CPU's idle time; handlers that run meanwhile are
// not counted). Callable from tasks and handlers.
uint64_t kernel_cm3_idle_cycles(void);

// Task-only kernel calls made inside an interrupt handler, refused (they
// changed nothing and returned their failure value), and the last one's name
// (NULL for none): for the board to report.
uint32_t kernel_cm3_refused_calls(void);
const char *kernel_cm3_last_refused_call(void);

// The exception handlers the vector table names.
void PendSV_Handler(void);
void SysTick_Handler(void);

#ifdef __cplusplus
}
#endif
