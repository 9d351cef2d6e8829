// The two USARTs of the host board and what sits at the far end of each line.
//
// Bytes cross each line at the rate the firmware set (start bit, data bits,
// parity, stop bits per byte) in unit time. Bytes for the unit wait on the wire
// and reach the receive holding register one after another; a byte arriving
// while the receiver is off is lost, as is one arriving before the previous was
// taken (an overrun). Bytes the unit sends reach the far end as their stop bit
// ends.
//
// A far end (the GPS source, the modem, the Bluetooth module, a pseudo-terminal)
// implements UsartFarEnd and is connected with usart_board_connect before or
// while the unit runs; it puts bytes on the wire with usart_board_to_unit, from
// its poll callback, from its own kernel events, or from from_unit (a reply).
// Without a far end a line is silent and what the unit sends is dropped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "usart_device.h"

// USART numbers of this board.
#define USART_BOARD_TELEMETRY 0u  // the telemetry link (Bluetooth module or modem)
#define USART_BOARD_GPS 1u        // the GPS receiver

struct UsartFarEnd {
    void *context;
    // A byte the unit sent, at the unit time it has left the line. May be null.
    void (*from_unit)(void *context, uint8_t byte);
    // Called (in interrupt context) whenever the unit is about to let unit time
    // pass; mayBlock as for kernel pollers. May be null.
    void (*poll)(void *context, int mayBlock);
    // The unit changed the line settings. May be null.
    void (*line_changed)(void *context, uint32_t baud, unsigned int bits, unsigned int parity,
                         unsigned int stopBits);
};

// Connects a far end to a USART (the record is copied); nullptr makes it silent.
void usart_board_connect(unsigned int usart, const UsartFarEnd *farEnd);
// Puts bytes on the wire towards the unit.
void usart_board_to_unit(unsigned int usart, const uint8_t *data, size_t length);
// Bytes still on the wire towards the unit.
size_t usart_board_wire_pending(unsigned int usart);

// The line as the firmware set it: the actual baud rate of the divisor (0 when
// the generator is stopped), data bits, parity (0 none, 1 even, 2 odd), stop bits.
uint32_t usart_board_baud(unsigned int usart);
unsigned int usart_board_data_bits(unsigned int usart);
unsigned int usart_board_parity(unsigned int usart);
unsigned int usart_board_stop_bits(unsigned int usart);
// Nanoseconds one byte takes on the line at the current settings (0 when stopped).
uint64_t usart_board_byte_ns(unsigned int usart);
// Bytes lost: arrived while the receiver was off or before the previous was taken.
uint32_t usart_board_lost_bytes(unsigned int usart);

// The front end's --telemetry option: "none" or "pty[:LINK]". A pseudo-terminal
// is opened at once (its slave path printed on stderr, symlinked at LINK) and
// kept open across a unit reset. false with *error set on a bad value.
bool usart_board_set_telemetry(const char *setting, std::string *error);

// The USARTs' part of a run of the whole unit: the --telemetry option, to
// which the devices that can sit on the telemetry port add their own forms
// (board_add_option_value). Once is enough; again does nothing.
void usart_board_register(void);
