// One CAN frame as it travels on the simulated bus, and the candump text form
// of the Linux CAN utilities' log files:
//
//     (SECONDS.MICROS) IFACE ID#DATA
//     (1780308012.345678) can0 7DF#02010C5555555555
//     (1780308012.346012) can0 18DAF110#0441
//     (1780308013.000000) can0 123#R
//
// ID is three hexadecimal digits for an 11-bit identifier and eight for a
// 29-bit one; DATA is two hexadecimal digits a byte (no byte: empty); R marks a
// remote frame; "_C" after eight data bytes gives a length code above 8 (12
// here).
#pragma once

#include <stdint.h>

#include <string>

struct CanFrame {
    uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    uint8_t dlc = 0;  // the data length code, 0..15; codes above 8 carry 8 bytes
    uint8_t data[8] = {};
    int bytes() const { return remote ? 0 : (dlc > 8 ? 8 : dlc); }
};

bool operator==(const CanFrame &a, const CanFrame &b);

// "7DF#02010C5555555555".
std::string can_frame_text(const CanFrame &frame);
// Parses "ID#DATA[_L]" (as can_frame_text writes it; lower-case hex accepted; an ID
// of more than three digits or above 0x7FF is a 29-bit identifier). False on
// anything else.
bool can_parse_frame_text(const std::string &text, CanFrame *frame);

// One candump log line without its line end.
std::string candump_line(uint64_t unitUs, const std::string &iface, const CanFrame &frame);
// Parses one candump log line (a trailing direction mark or blanks are
// accepted). False when it is not one.
bool candump_parse_line(const std::string &line, uint64_t *timeUs, std::string *iface,
                        CanFrame *frame);

// Bits of the frame on the wire (no stuff bits): start of frame to the
// intermission.
uint32_t can_frame_bits(const CanFrame &frame);
