/*
 * Converts CAN frames to and from candump text and works out how many bits a frame occupies on the
 * wire. Reading is layered: a log line is split into time stamp, interface and frame text, the
 * frame text goes to can_read_frame_text, and read_bytes turns its hexadecimal digits into data.
 * The two parse functions narrow the resulting kind to a plain yes or no for classic frames.
 * Nothing is kept between calls; results go out through pointers, and *why is worth reading only
 * after Bad.
 */
#include "can_frame.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

// Only the bytes the frame carries are compared, so leftovers in data beyond bytes() don't matter,
// and two remote frames are equal without looking at data. The length codes are already known to
// match when memcmp runs, so a's count holds for b too.
bool operator==(const CanFrame &a, const CanFrame &b) {
    return a.id == b.id && a.extended == b.extended && a.remote == b.remote && a.dlc == b.dlc &&
           memcmp(a.data, b.data, (size_t)a.bytes()) == 0;
}

std::string can_frame_text(const CanFrame &frame) {
    // The longest data frame text is 27 characters: 8 identifier digits, '#', 16 data digits and
    // "_F".
    char text[40];
    int n = snprintf(text, sizeof text, frame.extended ? "%08" PRIX32 "#" : "%03" PRIX32 "#",
                     frame.id);
    if (frame.remote) {
        text[n++] = 'R';
        if (frame.dlc > 0) {
            // can_read_frame_text takes only 0 to 8 after R, so a higher code is written as 8;
            // code 0 is written as a bare R.
            text[n++] = (char)('0' + (frame.dlc > 8 ? 8 : frame.dlc));
        }
        text[n] = '\0';
    } else {
        for (int i = 0; i < frame.bytes(); ++i) {
            n += snprintf(text + n, sizeof text - (size_t)n, "%02X", frame.data[i]);
        }
        if (frame.dlc > 8) {
            snprintf(text + n, sizeof text - (size_t)n, "_%X", frame.dlc);
        }
    }
    return text;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

namespace {

// Hexadecimal bytes, optionally separated by single dots ("11.22.33"), into
// `out` (at most `capacity`). False on anything else.
bool read_bytes(const std::string &text, uint8_t *out, size_t capacity, size_t *count) {
    // A dot is skipped only after a complete byte and before another character that isn't a dot,
    // so ".11", "11..22", "11." and "1.1" all fail. With `out` null the bytes are only checked and
    // counted. *count is written on success alone.
    size_t n = 0, i = 0;
    while (i < text.size()) {
        if (text[i] == '.' && n > 0 && i + 1 < text.size() && text[i + 1] != '.') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            return false;
        }
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        // The capacity test comes before the store, so a ninth byte is refused, not written past
        // an 8-byte array.
        if (hi < 0 || lo < 0 || n == capacity) {
            return false;
        }
        if (out != nullptr) {
            out[n] = (uint8_t)(hi * 16 + lo);
        }
        ++n;
        i += 2;
    }
    *count = n;
    return true;
}

// Bit 29, just above the 29 identifier bits.
const uint32_t kErrorFlag = 0x20000000u;

}  // namespace

// The order of the tests matters: FD and XL texts are recognised before the classic rules could
// reject them, and error frames before the identifier limit. *frame is written only when the
// result is Frame.
CanTextKind can_read_frame_text(const std::string &text, CanFrame *frame, std::string *why) {
    const size_t hash = text.find('#');
    if (hash == std::string::npos || hash == 0 || hash > 8) {
        *why = hash == std::string::npos ? "no '#' between identifier and data"
                                         : "an identifier of 1 to 8 hexadecimal digits";
        return CanTextKind::Bad;
    }
    CanFrame f;
    for (size_t i = 0; i < hash; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) {
            *why = "an identifier of 1 to 8 hexadecimal digits";
            return CanTextKind::Bad;
        }
        // At most eight digits reach this loop, so the value fits 32 bits.
        f.id = f.id * 16 + (uint32_t)d;
    }
    std::string data = text.substr(hash + 1);
    if (!data.empty() && data[0] == '#') {
        // CAN FD: one hexadecimal digit of flags, then up to 64 bytes.
        size_t n = 0;
        if (data.size() < 2 || hex_digit(data[1]) < 0 ||
            !read_bytes(data.substr(2), nullptr, 64, &n)) {
            *why = "a CAN FD frame that is cut or malformed";
            return CanTextKind::Bad;
        }
        return CanTextKind::FdFrame;
    }
    if (data.find(':') != std::string::npos && data.find('#') != std::string::npos) {
        return CanTextKind::XlFrame;
    }
    // The number of digits decides, not the value: "7DF" is a standard identifier, "000007DF" an
    // extended one with the same number.
    f.extended = hash > 3;
    if (!f.extended && f.id > 0x7FF) {
        *why = "a three-digit identifier above 7FF, which no 11-bit frame carries";
        return CanTextKind::Bad;
    }
    // 20000004 is caught here; the 1FFFFFFF limit below would otherwise call it Bad.
    if (f.extended && hash == 8 && (f.id & kErrorFlag) != 0 && f.id <= 0x3FFFFFFFu) {
        size_t n = 0;
        if (!read_bytes(data, nullptr, 8, &n)) {
            *why = "an error frame that is cut or malformed";
            return CanTextKind::Bad;
        }
        return CanTextKind::ErrorFrame;
    }
    if (f.id > 0x1FFFFFFF) {
        *why = "an identifier above 1FFFFFFF";
        return CanTextKind::Bad;
    }
    if (!data.empty() && (data[0] == 'R' || data[0] == 'r')) {
        f.remote = true;
        if (data.size() == 2 && data[1] >= '0' && data[1] <= '8') {
            f.dlc = (uint8_t)(data[1] - '0');
        } else if (data.size() != 1) {
            *why = "a remote frame's length code is one digit from 0 to 8";
            return CanTextKind::Bad;
        }
        *frame = f;
        return CanTextKind::Frame;
    }
    int lengthCode = -1;
    const size_t underscore = data.find('_');
    if (underscore != std::string::npos) {
        // Anything but exactly one character after '_' gives -1, which the check below turns into
        // Bad. For "1122334455667788_C" the code is 12, the data is cut back to 16 digits, and the
        // frame gets dlc 12 with 8 bytes.
        lengthCode = underscore + 2 == data.size() ? hex_digit(data[underscore + 1]) : -1;
        data.resize(underscore);
    }
    size_t n = 0;
    if (!read_bytes(data, f.data, 8, &n)) {
        *why = "data of at most 8 bytes, two hexadecimal digits each";
        return CanTextKind::Bad;
    }
    if (underscore != std::string::npos && (lengthCode < 9 || n != 8)) {
        *why = "a length code after '_' is 9 to F, after 8 data bytes";
        return CanTextKind::Bad;
    }
    // Without a '_' lengthCode is still -1, so the byte count becomes the dlc.
    f.dlc = (uint8_t)(lengthCode > 0 ? lengthCode : (int)n);
    *frame = f;
    return CanTextKind::Frame;
}

bool can_parse_frame_text(const std::string &text, CanFrame *frame) {
    std::string why;
    return can_read_frame_text(text, frame, &why) == CanTextKind::Frame;
}

std::string candump_line(uint64_t unitUs, const std::string &iface, const CanFrame &frame) {
    char stamp[48];
    snprintf(stamp, sizeof stamp, "(%010" PRIu64 ".%06" PRIu64 ") ", unitUs / 1000000u,
             unitUs % 1000000u);
    return stamp + iface + " " + can_frame_text(frame);
}

CanTextKind candump_read_line(const std::string &line, uint64_t *timeUs, std::string *iface,
                              CanFrame *frame, std::string *why) {
    *why = "not a candump line";
    if (line.size() < 4 || line[0] != '(') {
        return CanTextKind::Bad;
    }
    const size_t close = line.find(')');
    const size_t dot = line.find('.');
    // The dot found is the first in the whole line, so one beyond the parenthesis belongs to the
    // interface or data and the stamp has no fraction. The last two tests refuse empty seconds and
    // an empty fraction.
    if (close == std::string::npos || dot == std::string::npos || dot > close || dot == 1 ||
        dot + 1 == close) {
        *why = "not a candump line (no time stamp \"(SECONDS.FRACTION)\")";
        return CanTextKind::Bad;
    }
    uint64_t seconds = 0, micros = 0;
    for (size_t i = 1; i < dot; ++i) {
        // Stopping here keeps seconds near 10^12 at most, so the later multiplication by 1000000
        // stays within 64 bits.
        if (line[i] < '0' || line[i] > '9' || seconds > 100000000000ull) {
            *why = "a bad time stamp";
            return CanTextKind::Bad;
        }
        seconds = seconds * 10 + (uint64_t)(line[i] - '0');
    }
    // A decimal fraction of a second: the first six digits are microseconds.
    int digits = 0;
    for (size_t i = dot + 1; i < close; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            *why = "a bad time stamp";
            return CanTextKind::Bad;
        }
        // Digits after the sixth must still be digits but are dropped, without rounding.
        if (digits < 6) {
            micros = micros * 10 + (uint64_t)(line[i] - '0');
            digits++;
        }
    }
    // Scales a short fraction up: ".24" gives 24 after two digits, then four more steps make it
    // 240000 microseconds.
    for (; digits < 6; ++digits) {
        micros *= 10;
    }
    size_t at = close + 1;
    // Exactly one blank must precede the interface name; a second one makes the name empty and the
    // line Bad.
    const size_t ifaceEnd = at < line.size() && line[at] == ' ' ? line.find(' ', at + 1)
                                                                 : std::string::npos;
    if (ifaceEnd == std::string::npos || ifaceEnd == at + 1) {
        *why = "not a candump line (no interface and frame after the time stamp)";
        return CanTextKind::Bad;
    }
    ++at;
    // The frame text ends at the first blank or carriage return, so a direction mark or a CRLF
    // line end isn't read as data.
    size_t frameEnd = line.find_first_of(" \t\r", ifaceEnd + 1);
    if (frameEnd == std::string::npos) {
        frameEnd = line.size();
    }
    CanFrame f;
    const CanTextKind kind =
        can_read_frame_text(line.substr(ifaceEnd + 1, frameEnd - ifaceEnd - 1), &f, why);
    if (kind == CanTextKind::Bad) {
        return kind;
    }
    *timeUs = seconds * 1000000u + micros;
    *iface = line.substr(at, ifaceEnd - at);
    // Time and interface are set for FD, XL and error frames too, while *frame keeps its old
    // contents for them.
    if (kind == CanTextKind::Frame) {
        *frame = f;
    }
    return kind;
}

bool candump_parse_line(const std::string &line, uint64_t *timeUs, std::string *iface,
                        CanFrame *frame) {
    std::string why;
    return candump_read_line(line, timeUs, iface, frame, &why) == CanTextKind::Frame;
}

uint32_t can_frame_bits(const CanFrame &frame) {
    // SOF, arbitration, control, data, CRC, ACK, end of frame and intermission.
    const uint32_t data = 8u * (uint32_t)frame.bytes();
    // A standard frame with 8 bytes takes 47 + 64 = 111 bits, which CanBus::arbitrate turns into
    // 222 us at 500000 bit/s. A remote frame adds no data bits whatever its length code.
    return (frame.extended ? 67u : 47u) + data;
}
