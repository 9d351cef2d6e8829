// The emulated board's start-up: the vector table, the reset handler (data
// copied from flash, bss cleared, static constructors run, then the firmware's
// reset entry on the kernel's main context), its console on UART0, and its
// exit through semihosting.
#include <stdint.h>

#include "emulated_board.h"
#include "kernel_cm3.h"
#include "semihost.h"

extern "C" {
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
int main(void);
void Reset_Handler(void);
void Fault_Handler(void);
void Default_Handler(void);
// The device interrupts a program may define; the others stop the board.
void UART0_Handler(void) __attribute__((weak, alias("Default_Handler")));
void UART1_Handler(void) __attribute__((weak, alias("Default_Handler")));
void UART2_Handler(void) __attribute__((weak, alias("Default_Handler")));
void TIMER0A_Handler(void) __attribute__((weak, alias("Default_Handler")));
}

namespace {

volatile uint32_t &reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t *>(address);
}

constexpr uint32_t kUart0 = 0x4000C000u;
constexpr uint32_t kUartFlagTxFull = 1u << 5;
constexpr uint32_t kNvicEnable = 0xE000E100u;
constexpr uint32_t kNvicPriority = 0xE000E400u;

}  // namespace

void emulated_board_put(const char *text) {
    while (*text) {
        while (reg(kUart0 + 0x18) & kUartFlagTxFull) {
        }
        reg(kUart0) = uint8_t(*text++);
    }
}

void emulated_board_exit(int status) {
    emulated::semihost_exit(status);
}

void emulated_board_enable_irq(unsigned int irq, uint8_t priority) {
    *reinterpret_cast<volatile uint8_t *>(kNvicPriority + irq) = priority;
    reg(kNvicEnable + 4u * (irq / 32u)) = 1u << (irq % 32u);
}

void Reset_Handler(void) {
    for (uint32_t *from = &_sidata, *to = &_sdata; to < &_edata;) {
        *to++ = *from++;
    }
    for (uint32_t *to = &_sbss; to < &_ebss;) {
        *to++ = 0;
    }
    // The main stack's free part marked, up to a little below the running
    // frame, so the board's report can tell how deep it has gone.
    uint32_t *sp;
    __asm__ volatile("mov %0, sp" : "=r"(sp));
    for (uint32_t *to = &_ebss; to < sp - 16;) {
        *to++ = EMULATED_BOARD_STACK_FILL;
    }
    for (void (**f)(void) = __init_array_start; f < __init_array_end; f++) {
        (*f)();
    }
    kernel_cm3_run_reset_entry(main);
}

void Fault_Handler(void) {
    emulated_board_put("fault\r\n");
    emulated_board_exit(1);
}

void Default_Handler(void) {
    emulated_board_put("unexpected interrupt\r\n");
    emulated_board_exit(1);
}

// The firmware never ends: destructors of static objects are never run.
extern "C" {
void *__dso_handle = nullptr;
int __cxa_atexit(void (*)(void *), void *, void *) {
    return 0;
}
}

// 16 system exceptions, then the lm3s6965's 43 device interrupts (the ones
// this board does not use stop it).
__attribute__((section(".vectors"), used)) void (*const g_vectors[16 + 43])(void) = {
    reinterpret_cast<void (*)(void)>(&_estack),
    Reset_Handler,
    Fault_Handler,  // NMI
    Fault_Handler,  // hard fault
    Fault_Handler,  // memory management
    Fault_Handler,  // bus fault
    Fault_Handler,  // usage fault
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    Fault_Handler,  // SVCall
    Fault_Handler,  // debug monitor
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    // Device interrupts 0-42.
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    UART0_Handler, UART1_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, TIMER0A_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, UART2_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler,
};
