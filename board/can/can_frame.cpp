/*
 * Converts frames to and from candump text, compares them and gives their length in bit times.
 * Both line functions build on the frame-text pair, so the ID and data syntax lives in one place.
 * The parsers work on locals and write their outputs only after the whole text has been accepted,
 * so a caller's variables survive a failure.
 */
#include "can_frame.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

// Data past bytes() is ignored, so leftovers in unused bytes do not make frames differ. The
// lengths agree by the time memcmp runs because remote and dlc were compared first.
bool operator==(const CanFrame &a, const CanFrame &b) {
    return a.id == b.id && a.extended == b.extended && a.remote == b.remote && a.dlc == b.dlc &&
           memcmp(a.data, b.data, (size_t)a.bytes()) == 0;
}

std::string can_frame_text(const CanFrame &frame) {
    // The longest normal text is 8 ID digits, '#', 16 data digits, a two-character length suffix
    // and the terminator: 28 characters.
    char text[40];
    int n = snprintf(text, sizeof text, frame.extended ? "%08" PRIX32 "#" : "%03" PRIX32 "#",
                     frame.id);
    // The length code of a remote frame is not written, so parsing the text back gives dlc 0.
    if (frame.remote) {
        text[n++] = 'R';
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
    // The callers test for a negative result to reject the character.
    return -1;
}

}  // namespace

bool can_parse_frame_text(const std::string &text, CanFrame *frame) {
    const size_t hash = text.find('#');
    // At most 8 digits, so the accumulation below cannot overflow 32 bits.
    if (hash == std::string::npos || hash == 0 || hash > 8) {
        return false;
    }
    CanFrame f;
    for (size_t i = 0; i < hash; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) {
            return false;
        }
        f.id = f.id * 16 + (uint32_t)d;
    }
    f.extended = hash > 3 || f.id > 0x7FF;
    if (f.id > 0x1FFFFFFF) {
        return false;
    }
    std::string data = text.substr(hash + 1);
    int lengthCode = -1;
    // The suffix is recognised only after exactly 16 data digits. It must be 9 to F, since 8 bytes
    // without a suffix already mean code 8; a non-hex character gives -1 and fails the same test.
    if (data.size() == 18 && data[16] == '_') {
        lengthCode = hex_digit(data[17]);
        if (lengthCode < 9) {
            return false;
        }
        data.resize(16);
    }
    if (data == "R" || data == "r") {
        f.remote = true;
    } else {
        if (data.size() % 2 != 0 || data.size() > 16) {
            return false;
        }
        for (size_t i = 0; i < data.size(); i += 2) {
            const int hi = hex_digit(data[i]);
            const int lo = hex_digit(data[i + 1]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            f.data[i / 2] = (uint8_t)(hi * 16 + lo);
        }
        // "_C" after eight bytes stores dlc 12 while bytes() still returns 8.
        f.dlc = (uint8_t)(lengthCode > 0 ? lengthCode : (int)data.size() / 2);
    }
    *frame = f;
    return true;
}

std::string candump_line(uint64_t unitUs, const std::string &iface, const CanFrame &frame) {
    char stamp[48];
    // Seconds are padded to ten digits and microseconds to six, so 5000042 us prints as
    // (0000000005.000042).
    snprintf(stamp, sizeof stamp, "(%010" PRIu64 ".%06" PRIu64 ") ", unitUs / 1000000u,
             unitUs % 1000000u);
    return stamp + iface + " " + can_frame_text(frame);
}

bool candump_parse_line(const std::string &line, uint64_t *timeUs, std::string *iface,
                        CanFrame *frame) {
    if (line.size() < 4 || line[0] != '(') {
        return false;
    }
    const size_t close = line.find(')');
    const size_t dot = line.find('.');
    // A dot at position 1 means there are no seconds digits; a dot after the bracket belongs to
    // something else on the line.
    if (close == std::string::npos || dot == std::string::npos || dot > close || dot == 1) {
        return false;
    }
    uint64_t seconds = 0, micros = 0;
    for (size_t i = 1; i < dot; ++i) {
        // Checking before the multiplication keeps seconds to about 10^12, so the later product
        // with 1000000 stays near 10^18 and fits in 64 bits.
        if (line[i] < '0' || line[i] > '9' || seconds > 100000000000ull) {
            return false;
        }
        seconds = seconds * 10 + (uint64_t)(line[i] - '0');
    }
    const size_t fraction = close - dot - 1;
    // Exactly six digits are required because they are read as microseconds without scaling.
    if (fraction != 6) {
        return false;
    }
    for (size_t i = dot + 1; i < close; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
        micros = micros * 10 + (uint64_t)(line[i] - '0');
    }
    size_t at = close + 1;
    if (at >= line.size() || line[at] != ' ') {
        return false;
    }
    ++at;
    const size_t ifaceEnd = line.find(' ', at);
    // Two spaces after the timestamp would give an empty interface name, which is refused.
    if (ifaceEnd == std::string::npos || ifaceEnd == at) {
        return false;
    }
    size_t frameEnd = line.find_first_of(" \t\r", ifaceEnd + 1);
    if (frameEnd == std::string::npos) {
        frameEnd = line.size();
    }
    CanFrame f;
    if (!can_parse_frame_text(line.substr(ifaceEnd + 1, frameEnd - ifaceEnd - 1), &f)) {
        return false;
    }
    *timeUs = seconds * 1000000u + micros;
    *iface = line.substr(at, ifaceEnd - at);
    *frame = f;
    return true;
}

uint32_t can_frame_bits(const CanFrame &frame) {
    // SOF, arbitration, control, data, CRC, ACK, end of frame and intermission.
    const uint32_t data = 8u * (uint32_t)frame.bytes();
    // A standard frame with 8 bytes is 47 + 64 = 111 bits, or 222 us at 500 kbit/s; an extended
    // one is 131. The bus derives its busy time from this.
    return (frame.extended ? 67u : 47u) + data;
}
