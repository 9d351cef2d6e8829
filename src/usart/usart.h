// The on-chip USARTs behind Serial records: interrupt-driven receive and
// transmit queues, line settings, and the line readers shared with the USB port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "serial.h"

typedef enum {
    UART_GPS = 0,        // USART 1
    UART_TELEMETRY = 1,  // USART 0
    UART_WIRELESS = 2,   // no device on this board
    UART_AUX = 3,        // no device on this board
} uart_id_t;

#define USART_RX_QUEUE_LENGTH 300
#define USART_TX_QUEUE_LENGTH 301
#define USART0_DEFAULT_BAUD 115200u
#define USART1_DEFAULT_BAUD 38400u

// Enables both USARTs, creates their queues, sets USART 0 to 115200 and
// USART 1 to 38400 baud, 8N1, and enables their receive interrupts. Returns 1,
// or 0 when a queue cannot be created.
int usart_init(void);
// Fills `serial` with the operations of the USART bound to `port`: 1, or 0 for
// a number without a device (the record is then left as it was).
int usart_init_serial(Serial *serial, uart_id_t port);
// Reconfigures the USART bound to `port`; nothing for the others.
void usart_config(uart_id_t port, uint8_t bits, uint8_t parity, uint8_t stopbits, uint32_t baud);

// The mode word and baud divisor for a set of line settings (any other bits
// value means 8, any other parity none, stopBits 2 two stop bits).
uint32_t usart_mode_for(unsigned int bits, unsigned int parity, unsigned int stopBits);
uint32_t usart_divisor_for(unsigned int baud);

// Interrupt handlers, one per USART (C linkage, for a board's vector table).
extern "C" void usart0_irq_handler(void);
extern "C" void usart1_irq_handler(void);
