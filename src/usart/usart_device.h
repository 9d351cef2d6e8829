// Device operations of the two on-chip USARTs, implemented by the board.
//
// Each USART has a receive holding register (RXRDY set while it holds a byte)
// and a transmit holding register (TXRDY set while it can take one). The
// interrupt handler installed with usart_device_enable runs whenever an enabled
// source is set.
#pragma once

#include <stdint.h>

#define USART_DEVICE_COUNT 2

// Status and interrupt sources.
#define USART_STATUS_RXRDY 0x01u
#define USART_STATUS_TXRDY 0x02u
#define USART_STATUS_OVERRUN 0x20u

// Mode word: data bits, parity and stop bits.
#define USART_MODE_BITS_5 0x0u
#define USART_MODE_BITS_6 0x1u
#define USART_MODE_BITS_7 0x2u
#define USART_MODE_BITS_8 0x3u
#define USART_MODE_BITS_MASK 0x3u
#define USART_MODE_PARITY_NONE 0x00u
#define USART_MODE_PARITY_EVEN 0x04u
#define USART_MODE_PARITY_ODD 0x08u
#define USART_MODE_PARITY_MASK 0x0Cu
#define USART_MODE_STOP_1 0x00u
#define USART_MODE_STOP_2 0x10u

// The master clock that feeds the baud rate generators: baud = MCK / (16 x divisor).
#define USART_MASTER_CLOCK_HZ 48054857u

typedef void (*usart_device_handler)(void);

// Switches the USART's clock on and installs its interrupt handler.
void usart_device_enable(unsigned int usart, usart_device_handler handler);
// Resets receiver and transmitter, applies mode and divisor (0 stops the baud
// rate generator), then enables receiver and transmitter.
void usart_device_setup(unsigned int usart, uint32_t mode, uint32_t divisor);
void usart_device_enable_interrupts(unsigned int usart, uint32_t sources);
void usart_device_disable_interrupts(unsigned int usart, uint32_t sources);
uint32_t usart_device_interrupt_mask(unsigned int usart);
uint32_t usart_device_status(unsigned int usart);
// The status bits that are also enabled as interrupt sources (status & mask in
// one read): what the interrupt handler has to serve.
uint32_t usart_device_pending(unsigned int usart);
// Takes the received byte (clears RXRDY).
uint8_t usart_device_read(unsigned int usart);
// Starts sending a byte (clears TXRDY until the byte has left).
void usart_device_write(unsigned int usart, uint8_t byte);
// Called by a task before it looks at what the transmit interrupt has taken
// (the transmit queue): waiting 1 as it may start to wait for room, -1 when it
// no longer does, 0 otherwise. The interrupts of bytes that have left by now
// have run when it returns. On a chip, whose interrupts run on time, it does
// nothing; a model may use it to give a line that nothing else watches its
// interrupts late, and those of a line with a writer waiting on time.
void usart_device_sync(unsigned int usart, int waiting);

// The transmit interrupts of `count` bytes that have left one after the other,
// served in one call: what `count` runs of the interrupt handler would do for
// them with nothing else pending (each hands over the next byte of the
// transmit queue, the first to find none disables TXRDY). Stores the last
// byte handed over in *last and returns how many were. A model may call it in
// place of the handler runs for a line whose interrupts come late (see
// usart_device_sync); a chip never does.
typedef unsigned int (*usart_device_tx_run_handler)(unsigned int count, uint8_t *last);
// Installs it, after usart_device_enable.
void usart_device_set_tx_run_handler(unsigned int usart, usart_device_tx_run_handler handler);
