// One CAN frame as it travels on the simulated bus, and the candump text form
// of the Linux CAN utilities' log files:
//
//     (SECONDS.FRACTION) IFACE ID#DATA
//     (1780308012.345678) can0 7DF#02010C5555555555
//     (1780308012.346012) can0 18DAF110#0441
//     (1780308013.000000) can0 123#R
//
// ID is three hexadecimal digits for an 11-bit identifier and eight for a
// 29-bit one; DATA is two hexadecimal digits a byte (no byte: empty); R marks a
// remote frame; "_C" after eight data bytes gives a length code above 8 (12
// here). This is what the unit writes. Read, the other forms the utilities
// write and take are accepted too:
//
//     123#11.22.33              bytes separated by dots
//     123#R5                    a remote frame with length code 5
//     (1436509052.24)           a stamp with fewer (or more) than six decimals,
//                               read as a decimal fraction of a second
//     1 or 2 digit IDs          11-bit; 4 to 7 digits: 29-bit
//
// and three kinds of line are recognised as such but carry no classic frame:
// CAN FD frames ("123##1..."), CAN XL frames ("ID#VCID:SDT:AF#..."), and error
// frames (an eight-digit ID with the error flag 20000000 set).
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

// What a frame text or a candump line holds.
enum class CanTextKind {
    Frame,       // a classic frame, in *frame
    FdFrame,     // a CAN FD frame (not a classic one)
    XlFrame,     // a CAN XL frame
    ErrorFrame,  // an error frame as the utilities log it
    Bad,         // none of these; *why says what is wrong
};

// Reads "ID#DATA[_L]" and the other forms above (lower-case hex accepted).
CanTextKind can_read_frame_text(const std::string &text, CanFrame *frame, std::string *why);
// True when can_read_frame_text finds a classic frame.
bool can_parse_frame_text(const std::string &text, CanFrame *frame);

// One candump log line without its line end.
std::string candump_line(uint64_t unitUs, const std::string &iface, const CanFrame &frame);
// Reads one candump log line (a trailing direction mark or blanks are
// accepted).
CanTextKind candump_read_line(const std::string &line, uint64_t *timeUs, std::string *iface,
                              CanFrame *frame, std::string *why);
// True when candump_read_line finds a classic frame.
bool candump_parse_line(const std::string &line, uint64_t *timeUs, std::string *iface,
                        CanFrame *frame);

// Bits of the frame on the wire (no stuff bits): start of frame to the
// intermission.
uint32_t can_frame_bits(const CanFrame &frame);
