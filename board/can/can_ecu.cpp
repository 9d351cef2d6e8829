/*
 * Queues outgoing CAN frames and, on top of that queue, plays an engine unit that answers
 * diagnostic requests. A request arriving in frame_received() passes through value_of() and
 * encode(), and the finished reply is handed to send() by a clock event after the reply delay.
 * From there the base class takes over: the bus pulls the front frame with pending_frame() and
 * reports its end through frame_sent(), which pops it. Settings parsed by apply() change the same
 * maps and flags that value_of() consults, so they affect the next request.
 */
#include "can_ecu.h"

#include <math.h>
#include <stdlib.h>

namespace {

const uint32_t kRequestId = 0x7DF;
const uint32_t kReplyId = 0x7E8;
const uint8_t kPadding = 0x55;

struct KnownPid {
    int pid;
    int32_t defaultValue;
};

// Defaults are in display units, before encode() turns them into bytes. A PID listed here also
// needs a case in encode(), or its value goes out as two raw bytes.
const KnownPid kKnown[] = {
    {0x04, 20}, {0x05, 90}, {0x06, 0},  {0x07, 0},  {0x08, 0},  {0x09, 0},   {0x0A, 300},
    {0x0B, 35}, {0x0C, 900}, {0x0D, 0}, {0x0E, 10}, {0x0F, 25}, {0x10, 3},  {0x11, 0},
    {0x2F, 75}, {0x5C, 95},
};

const KnownPid *known(int pid) {
    for (const KnownPid &k : kKnown) {
        if (k.pid == pid) {
            return &k;
        }
    }
    return nullptr;
}

// Saturates instead of wrapping, so an out-of-range setting reports the nearest end of the scale:
// 300 becomes 255 and -5 becomes 0.
uint8_t clamp_byte(int64_t v) {
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The smallest A whose A x 100 / 255 (truncated) is the percentage.
uint8_t percent_byte(int32_t percent) {
    // Adding 99 before dividing by 100 rounds up: 20 % gives 5199 / 100 = 51, and 51 x 100 / 255
    // truncates back to 20. Plain truncation would lose a percent on values that do not divide
    // evenly.
    return clamp_byte(((int64_t)percent * 255 + 99) / 100);
}

// Base 0 lets strtol take decimal, 0x hex and, after a leading zero, octal. The whole text must be
// consumed, so "12x" fails. A number too large for long comes back clamped to its limit, which the
// callers' range checks then reject.
bool parse_int(const std::string &text, long *value) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    *value = strtol(text.c_str(), &end, 0);
    return *end == '\0';
}

}  // namespace

// Tries the ratios from the lowest gear up and keeps the first at or below 6000 rpm. At 100 km/h,
// 120 and 75 give 12000 and 7500, so 52 is used: 5200 rpm. Above 187.5 km/h no gear fits and the
// initial top-gear value stands, so 200 km/h gives 6400.
int32_t CanEcu::engine_rpm(double speedKmh) {
    static const double kRpmPerKmh[] = {120, 75, 52, 40, 32};
    double rpm = speedKmh * kRpmPerKmh[4];
    for (double ratio : kRpmPerKmh) {
        if (speedKmh * ratio <= 6000) {
            rpm = speedKmh * ratio;
            break;
        }
    }
    return rpm < 900 ? 900 : (int32_t)lround(rpm);
}

// Inverts the formulas a reader of service 01 applies. On false, bytes is untouched but *count is
// already 1, so the caller must set its own count.
bool CanEcu::encode(int pid, int32_t value, uint8_t bytes[2], int *count) {
    *count = 1;
    switch (pid) {
        case 0x04:
        case 0x11:
        case 0x2F:
            bytes[0] = percent_byte(value);
            return true;
        case 0x05:
        case 0x0F:
        case 0x5C:
            bytes[0] = clamp_byte((int64_t)value + 40);
            return true;
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x09: {
            // (A x 100 - 12800) / 128 truncates toward zero: round away from it.
            const int64_t steps = ((int64_t)llabs(value) * 128 + 99) / 100;
            bytes[0] = clamp_byte(128 + (value < 0 ? -steps : steps));
            return true;
        }
        case 0x0A:
            // Rounds up to the 3 kPa step: 300 becomes 100 and 301 becomes 101.
            bytes[0] = clamp_byte((value + 2) / 3);
            return true;
        case 0x0B:
        case 0x0D:
            bytes[0] = clamp_byte(value);
            return true;
        case 0x0E:
            bytes[0] = clamp_byte((int64_t)value * 2 + 128);
            return true;
        case 0x0C:
        case 0x10: {
            // Engine speed counts quarter rpm and air flow hundredths of a gram per second, high
            // byte first: 900 rpm is 3600, sent as 0E 10. The product is 64-bit so that it can be
            // clamped before it is split.
            int64_t raw = (int64_t)value * (pid == 0x0C ? 4 : 100);
            raw = raw < 0 ? 0 : raw > 0xFFFF ? 0xFFFF : raw;
            bytes[0] = (uint8_t)(raw >> 8);
            bytes[1] = (uint8_t)raw;
            *count = 2;
            return true;
        }
        default:
            return false;
    }
}

// Keeps the vehicle function and the bus attachment; settings, queue and counters go back to their
// initial state.
void CanEcu::reset() {
    values_.clear();
    silent_.clear();
    enabled_ = true;
    delayUs_ = 1000;
    clear();
    requests_ = replies_ = 0;
}

// Precedence is silence, explicit value, then the car or the default. Silence comes first, so a
// PID with a value set still gets no answer while it is in silent_.
bool CanEcu::value_of(int pid, uint64_t us, int32_t *value) const {
    if (!enabled_ || silent_.count(pid)) {
        return false;
    }
    const auto set = values_.find(pid);
    if (set != values_.end()) {
        *value = set->second;
        return true;
    }
    const KnownPid *k = known(pid);
    // An unlisted PID without an explicit value is treated like a silent one.
    if (k == nullptr) {
        return false;
    }
    *value = k->defaultValue;
    double kmh = 0, accel = 0;
    // If there is no vehicle function, or it returns false, the table default assigned above
    // stays.
    if ((pid == 0x0C || pid == 0x0D || pid == 0x11 || pid == 0x04) && vehicle_ &&
        vehicle_(us, &kmh, &accel)) {
        int32_t throttle = 0;
        // Within 0.05 m/s^2 of zero counts as holding speed. An acceleration of 1.5 gives 20 + 30
        // = 50 %, and anything above 4 is capped at 100.
        if (accel > 0.05) {
            throttle = (int32_t)lround(20 + 20 * accel);
            throttle = throttle > 100 ? 100 : throttle;
        } else if (accel >= -0.05 && kmh > 1) {
            throttle = 20;
        }
        *value = pid == 0x0C   ? engine_rpm(kmh)
                 : pid == 0x0D ? (int32_t)lround(kmh)
                               : throttle;
    }
    return true;
}

// Items take effect one by one, so when one is rejected those before it remain applied. An empty
// string or a trailing comma yields an empty item, which has no '=' and is an error.
bool CanEcu::apply(const std::string &settings, std::string *error) {
    size_t at = 0;
    while (at <= settings.size()) {
        size_t comma = settings.find(',', at);
        if (comma == std::string::npos) {
            comma = settings.size();
        }
        const std::string item = settings.substr(at, comma - at);
        at = comma + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            *error = "obd takes PID=VALUE, delay=MS, silent=PID, answer=PID or ecu=on|off, not " +
                     item;
            return false;
        }
        const std::string key = item.substr(0, eq);
        const std::string text = item.substr(eq + 1);
        long number = 0;
        if (key == "ecu") {
            if (text != "on" && text != "off") {
                *error = "obd ecu= takes on or off";
                return false;
            }
            enabled_ = text == "on";
        } else if (key == "delay") {
            if (!parse_int(text, &number) || number < 0 || number > 60000) {
                *error = "obd delay= takes milliseconds, 0 to 60000";
                return false;
            }
            delayUs_ = (uint64_t)number * 1000u;
        } else if (key == "silent" || key == "answer") {
            if (!parse_int(text, &number) || number < 0 || number > 255) {
                *error = "obd " + key + "= takes a PID, 0 to 255";
                return false;
            }
            if (key == "silent") {
                silent_.insert((int)number);
            } else {
                // Only lifts the silence; a PID that is neither in the table nor given a value
                // still gets no reply.
                silent_.erase((int)number);
            }
        } else {
            // Any other key must parse as a PID number, so a misspelt setting name ends in this
            // error too.
            long pid = 0;
            if (!parse_int(key, &pid) || pid < 0 || pid > 255 || !parse_int(text, &number) ||
                number < -100000 || number > 100000) {
                *error = "obd PID=VALUE takes a PID 0 to 255 and a whole number, not " + item;
                return false;
            }
            values_[(int)pid] = (int32_t)number;
        }
        if (comma == settings.size()) {
            break;
        }
    }
    return true;
}

void CanEcu::frame_received(const CanFrame &frame, uint64_t atUs) {
    // The first data byte is the count of bytes that follow it, so a service and a PID need at
    // least 2, and the frame must really carry 3.
    if (frame.id != kRequestId || frame.extended || frame.remote || frame.bytes() < 3 ||
        frame.data[0] < 2 || frame.data[1] != 0x01) {
        return;
    }
    // Counted before value_of(), so requests that stay unanswered are included.
    requests_++;
    const int pid = frame.data[2];
    int32_t value = 0;
    if (!value_of(pid, atUs, &value)) {
        return;
    }
    CanFrame reply;
    reply.id = kReplyId;
    reply.dlc = 8;
    for (uint8_t &b : reply.data) {
        b = kPadding;
    }
    uint8_t bytes[2] = {0, 0};
    int count = 2;
    if (!encode(pid, value, bytes, &count)) {
        // encode() has set count to 1 before failing; the raw form needs both bytes, high byte
        // first.
        count = 2;
        bytes[0] = (uint8_t)((uint32_t)value >> 8);
        bytes[1] = (uint8_t)value;
    }
    // The count covers the 0x41 byte, the PID and the value bytes: 3 or 4.
    reply.data[0] = (uint8_t)(2 + count);
    reply.data[1] = 0x41;
    reply.data[2] = (uint8_t)pid;
    reply.data[3] = bytes[0];
    if (count == 2) {
        reply.data[4] = bytes[1];
    }
    // The reply is captured by value because the local is gone when the event runs. The delay
    // counts from the end of the request frame, and arbitration can add to it.
    bus_->clock()->at(atUs + delayUs_, [this, reply]() { send(reply); });
}

void CanEcu::frame_sent(uint64_t atUs) {
    // The base class must run to pop the reply, otherwise the same frame would be offered again.
    CanSender::frame_sent(atUs);
    replies_++;
}

CanSender::CanSender(CanBus *bus) : bus_(bus) {
    bus_->attach(this);
}

CanSender::~CanSender() {
    bus_->detach(this);
}

void CanSender::send(const CanFrame &frame) {
    queue_.push_back(frame);
    // The bus ignores this call while it is busy, but it arbitrates again after each frame, so the
    // queue drains without further requests.
    bus_->request(this);
}

void CanSender::clear() {
    queue_.clear();
}

size_t CanSender::queued() const {
    return queue_.size();
}

// Leaves the frame queued: a node that loses arbitration offers the same one next time. Only
// frame_sent() removes it.
bool CanSender::pending_frame(CanFrame *frame) {
    if (queue_.empty()) {
        return false;
    }
    *frame = queue_.front();
    return true;
}

void CanSender::frame_sent(uint64_t atUs) {
    (void)atUs;
    // clear() may have emptied the queue while its front was on the wire.
    if (!queue_.empty()) {
        queue_.pop_front();
    }
}

void CanSender::frame_received(const CanFrame &frame, uint64_t atUs) {
    (void)frame;
    (void)atUs;
}
