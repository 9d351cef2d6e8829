// The emulated board: QEMU's lm3s6965evb (a Cortex-M3 with 256 KB of flash and
// 64 KB of RAM, the target's sizes). Its start-up code, its console and its
// exit through semihosting; built with arm-none-eabi-gcc, not in the host build.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes text on UART0 (the board's console), waiting for room in its FIFO.
void emulated_board_put(const char *text);

// Ends the emulation (semihosting): status 0 is success.
[[noreturn]] void emulated_board_exit(int status);

// Opens the flash stores' image (flash.bin in the emulator's working
// directory, created erased when missing) and fills the copies the firmware
// reads in place. Called once, before the firmware's reset entry.
void emulated_flash_open(void);

// The board's report (board.log, board_report.cpp): started once before the
// firmware's reset entry (it takes timer 0); the first reply on the USB link
// is noted by the link.
void emulated_report_start(void);
void emulated_report_usb_reply(void);

// What the main stack's unused words hold (startup.cpp marks them at reset).
#define EMULATED_BOARD_STACK_FILL 0xA5A5A5A5u

// Device interrupts of the lm3s6965 the board uses (IRQ numbers).
#define EMULATED_BOARD_IRQ_UART0 5u
#define EMULATED_BOARD_IRQ_UART1 6u
#define EMULATED_BOARD_IRQ_TIMER0A 19u
#define EMULATED_BOARD_IRQ_UART2 33u

// Enables a device interrupt at the given priority (see kernel_cm3.h).
void emulated_board_enable_irq(unsigned int irq, uint8_t priority);

#ifdef __cplusplus
}
#endif
