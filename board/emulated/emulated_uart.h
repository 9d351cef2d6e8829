// The lm3s6965's UARTs (ARM PL011 cells) as the emulated board uses them:
// UART0 carries the USB link, UART1 the GPS port, UART2 the telemetry port.
// Internal to board/emulated.
#pragma once

#include <stdint.h>

namespace emulated {

constexpr uint32_t kUartBase[3] = {0x4000C000u, 0x4000D000u, 0x4000E000u};
constexpr unsigned int kUartIrq[3] = {5u, 6u, 33u};

constexpr uint32_t kUartDr = 0x000u;
constexpr uint32_t kUartFr = 0x018u;
constexpr uint32_t kUartIbrd = 0x024u;
constexpr uint32_t kUartFbrd = 0x028u;
constexpr uint32_t kUartLcrh = 0x02Cu;
constexpr uint32_t kUartCtl = 0x030u;
constexpr uint32_t kUartIm = 0x038u;
constexpr uint32_t kUartIcr = 0x044u;

constexpr uint32_t kFrRxEmpty = 1u << 4;
constexpr uint32_t kFrTxFull = 1u << 5;
constexpr uint32_t kIntRx = 1u << 4;
constexpr uint32_t kIntRxTimeout = 1u << 6;

inline volatile uint32_t &uart_reg(unsigned int uart, uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t *>(kUartBase[uart] + offset);
}

// 8 data bits, FIFOs on, receiver and transmitter on, the receive interrupts
// unmasked (the transmitter is polled: QEMU sends a byte as it is written).
inline void uart_start(unsigned int uart) {
    uart_reg(uart, kUartCtl) = 0;
    uart_reg(uart, kUartIbrd) = 6;  // 115200 Bd from 12 MHz
    uart_reg(uart, kUartFbrd) = 33;
    uart_reg(uart, kUartLcrh) = (3u << 5) | (1u << 4);
    uart_reg(uart, kUartCtl) = (1u << 9) | (1u << 8) | 1u;
    uart_reg(uart, kUartIcr) = 0x7FFu;
}

inline void uart_put(unsigned int uart, uint8_t byte) {
    while (uart_reg(uart, kUartFr) & kFrTxFull) {
    }
    uart_reg(uart, kUartDr) = byte;
}

// Interrupts off; the previous state for irq_restore.
inline uint32_t irq_save() {
    uint32_t primask;
    __asm__ volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
    return primask;
}
inline void irq_restore(uint32_t primask) {
    __asm__ volatile("msr primask, %0" ::"r"(primask) : "memory");
}

// Makes device interrupt `irq` pending: its handler runs as soon as the
// priority allows.
inline void irq_pend(unsigned int irq) {
    *reinterpret_cast<volatile uint32_t *>(0xE000E200u + 4u * (irq / 32u)) = 1u << (irq % 32u);
}

}  // namespace emulated
