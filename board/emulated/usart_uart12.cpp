// The two USARTs of the emulated board: device 1 (the GPS port) on UART1,
// device 0 (the telemetry port) on UART2. RXRDY is the receive FIFO holding a
// byte, TXRDY the transmit FIFO having room. The receive interrupt comes from
// the UART; a TXRDY interrupt the firmware enables is raised at once by
// pending the UART's interrupt, and its handler calls the firmware's while an
// enabled source is set (QEMU sends a written byte at once, so TXRDY is set
// again right after each write). Mode and divisor are taken, not applied: the
// emulated UARTs pass bytes at any rate.
#include "emulated_board.h"
#include "emulated_uart.h"
#include "kernel_cm3.h"
#include "usart_device.h"

using namespace emulated;

namespace {

struct Usart {
    usart_device_handler handler = nullptr;
    uint32_t mask = 0;
};

Usart g_usart[USART_DEVICE_COUNT];

unsigned int uart_of(unsigned int usart) {
    return usart == 1 ? 1 : 2;
}

void serve(unsigned int usart) {
    uart_reg(uart_of(usart), kUartIcr) = 0x7FFu;
    kernel_cm3_interrupt_enter();
    // Bounded: a transmitter with more to send is served again after a pend.
    for (int round = 0; round < 32 && g_usart[usart].handler && usart_device_pending(usart); round++) {
        g_usart[usart].handler();
    }
    if (g_usart[usart].handler && usart_device_pending(usart)) {
        irq_pend(kUartIrq[uart_of(usart)]);
    }
    kernel_cm3_interrupt_leave();
}

}  // namespace

extern "C" void UART1_Handler(void) {
    serve(1);
}

extern "C" void UART2_Handler(void) {
    serve(0);
}

void usart_device_enable(unsigned int usart, usart_device_handler handler) {
    if (usart >= USART_DEVICE_COUNT) {
        return;
    }
    g_usart[usart].handler = handler;
    emulated_board_enable_irq(kUartIrq[uart_of(usart)], KERNEL_CM3_DEVICE_PRIORITY);
}

void usart_device_setup(unsigned int usart, uint32_t, uint32_t) {
    if (usart >= USART_DEVICE_COUNT) {
        return;
    }
    uart_start(uart_of(usart));
}

void usart_device_enable_interrupts(unsigned int usart, uint32_t sources) {
    if (usart >= USART_DEVICE_COUNT) {
        return;
    }
    const uint32_t saved = irq_save();
    g_usart[usart].mask |= sources;
    uart_reg(uart_of(usart), kUartIm) =
        (g_usart[usart].mask & USART_STATUS_RXRDY) ? (kIntRx | kIntRxTimeout) : 0;
    irq_restore(saved);
    if (usart_device_pending(usart)) {
        irq_pend(kUartIrq[uart_of(usart)]);
    }
}

void usart_device_disable_interrupts(unsigned int usart, uint32_t sources) {
    if (usart >= USART_DEVICE_COUNT) {
        return;
    }
    const uint32_t saved = irq_save();
    g_usart[usart].mask &= ~sources;
    uart_reg(uart_of(usart), kUartIm) =
        (g_usart[usart].mask & USART_STATUS_RXRDY) ? (kIntRx | kIntRxTimeout) : 0;
    irq_restore(saved);
}

uint32_t usart_device_interrupt_mask(unsigned int usart) {
    return usart < USART_DEVICE_COUNT ? g_usart[usart].mask : 0;
}

uint32_t usart_device_status(unsigned int usart) {
    if (usart >= USART_DEVICE_COUNT) {
        return 0;
    }
    const uint32_t fr = uart_reg(uart_of(usart), kUartFr);
    return (fr & kFrRxEmpty ? 0 : USART_STATUS_RXRDY) | (fr & kFrTxFull ? 0 : USART_STATUS_TXRDY);
}

uint32_t usart_device_pending(unsigned int usart) {
    return usart_device_status(usart) & usart_device_interrupt_mask(usart);
}

uint8_t usart_device_read(unsigned int usart) {
    return usart < USART_DEVICE_COUNT ? uint8_t(uart_reg(uart_of(usart), kUartDr)) : 0;
}

void usart_device_write(unsigned int usart, uint8_t byte) {
    if (usart < USART_DEVICE_COUNT) {
        uart_reg(uart_of(usart), kUartDr) = byte;
    }
}

// The interrupts run on time: nothing to bring up to date.
void usart_device_sync(unsigned int, int) {}

void usart_device_set_tx_run_handler(unsigned int, usart_device_tx_run_handler) {}
