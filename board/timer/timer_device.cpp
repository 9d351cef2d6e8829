// The timer/counter model. Design: each input holds a frequency set at a unit
// time; nothing is scheduled per pulse. Reads derive the capture registers from
// unit time: the falling edges of the train after a change come every period
// from one period after the change, so the first full period is latched at the
// second edge; until then the registers hold what the previous train left.
// Invariants: the latched period is the train's period in whole ticks (floor);
// a train whose period exceeds the 16-bit counter, or no train, sets the
// overflow flag one counter period after the last edge and the period reads 0;
// pulse counts only grow (by the edges of each train) until reset or init.
#include <math.h>
#include <stdlib.h>

#include <mutex>

#include "board_lock.h"
#include "board_options.h"
#include "kernel_host.h"
#include "scenario.h"
#include "timer_board.h"
#include "timer_device.h"

namespace {

const uint32_t kCounterRange = 65536u;

struct Channel {
    double hz = 0;             // the train from changedUs on; 0: none
    uint64_t changedUs = 0;
    uint32_t prevPeriod = 0;   // latched before the change
    bool prevOverflow = true;  // flag before the change
    uint64_t countBase = 0;    // edges counted before the change
    uint64_t countResetEdges = 0;  // edges of the current train already cleared
    uint32_t divider = 0;
    int slow = 0;
    // What a read sees from steadyFromUs on, until the next change: the capture
    // registers only change once after a change (the second edge, or the
    // overflow), so a read at or after a time that already saw the final state
    // answers from here.
    uint64_t steadyFromUs = UINT64_MAX;
    uint32_t steadyPeriod = 0;
    bool steadyOverflow = false;
    uint32_t steadyUsec = 0;  // what timer_device_get_usec reads from then on
};

BoardSpinLock g_lock;  // inputs may be set from another host thread (a test, a poller)
Channel g_channels[TIMER_BOARD_CHANNELS];

bool valid(unsigned int channel) {
    return channel < TIMER_BOARD_CHANNELS;
}

double ticks_per_second(const Channel &c) {
    return c.divider ? double(TIMER_MASTER_CLOCK_HZ) / double(c.divider) : 0.0;
}

// Ticks of one period of the current train, 0 when there is none.
uint64_t train_ticks(const Channel &c) {
    if (!(c.hz > 0) || c.divider == 0) {
        return 0;
    }
    return uint64_t(floor(ticks_per_second(c) / c.hz));
}

// Falling edges of the current train up to `now` (the first one period after the
// change).
uint64_t train_edges(const Channel &c, uint64_t now) {
    if (!(c.hz > 0) || now <= c.changedUs) {
        return 0;
    }
    return uint64_t(floor(double(now - c.changedUs) * c.hz / 1e6));
}

// The registers at `now`; true when they hold the current train's final state
// (its period from the second edge on, or the overflow), false when they still
// hold what the previous train left.
bool capture(const Channel &c, uint64_t now, uint32_t *period, bool *overflow) {
    const uint64_t ticks = train_ticks(c);
    if (ticks > 0 && ticks < kCounterRange) {
        if (train_edges(c, now) >= 2) {
            *period = uint32_t(ticks);
            *overflow = false;
            return true;
        }
    } else {
        // No train, or one the counter cannot span: the counter runs over one
        // counter period after the last edge seen.
        const double overflowUs = c.divider ? 1e6 * kCounterRange / ticks_per_second(c) : 0;
        if (double(now - c.changedUs) >= overflowUs) {
            *period = 0;
            *overflow = true;
            return true;
        }
    }
    *period = c.prevPeriod;
    *overflow = c.prevOverflow;
    return false;
}

// Freezes what the current train has left in the registers, before a change.
void settle(Channel &c, uint64_t now) {
    capture(c, now, &c.prevPeriod, &c.prevOverflow);
    const uint64_t edges = train_edges(c, now);
    if (c.slow) {
        c.countBase += edges - c.countResetEdges;
    }
    c.countResetEdges = 0;
    c.changedUs = now;
    c.steadyFromUs = UINT64_MAX;
}

// A latched period in microseconds, by the integer chain of the device operation.
uint32_t usec_of(uint32_t ticks, uint32_t divider) {
    if (divider == 0) {
        return 0;
    }
    const uint64_t product = uint64_t(ticks) * 100000u;
    return uint32_t(product / ((TIMER_MASTER_CLOCK_HZ / divider) / 10u));
}

// capture() for a read: the final state of the current train once it is reached
// (both conditions grow with `now` from the change on, so from the first read
// that saw it every later read does too).
void read_capture(Channel &c, uint64_t now, uint32_t *period, bool *overflow) {
    if (now >= c.steadyFromUs) {
        *period = c.steadyPeriod;
        *overflow = c.steadyOverflow;
        return;
    }
    if (capture(c, now, period, overflow) && now >= c.changedUs) {
        c.steadyFromUs = now;
        c.steadyPeriod = *period;
        c.steadyOverflow = *overflow;
        c.steadyUsec = usec_of(*overflow ? 0 : *period, c.divider);
    }
}

}  // namespace

int timer_device_init(int channel, unsigned int speed, unsigned int slowTimerMode) {
    if (channel < 0 || !valid((unsigned int)channel)) {
        return 0;
    }
    std::lock_guard<BoardSpinLock> hold(g_lock);
    Channel &c = g_channels[channel];
    const uint64_t now = kernel_host_now_us();
    settle(c, now);
    c.divider = speed == 0 ? 1024u : speed == 2 ? 32u : 128u;
    c.slow = slowTimerMode ? 1 : 0;
    c.prevPeriod = 0;
    c.prevOverflow = false;  // cleared at init; set again by the first overflow
    c.countBase = 0;
    return 1;
}

uint32_t timer_device_get_period(unsigned int channel) {
    if (!valid(channel)) {
        return 0;
    }
    std::lock_guard<BoardSpinLock> hold(g_lock);
    uint32_t period;
    bool overflow;
    read_capture(g_channels[channel], kernel_host_now_us(), &period, &overflow);
    return overflow ? 0 : period;
}

uint32_t timer_device_get_usec(unsigned int channel) {
    if (valid(channel)) {
        std::lock_guard<BoardSpinLock> hold(g_lock);
        const Channel &c = g_channels[channel];
        if (kernel_host_now_us() >= c.steadyFromUs) {
            return c.steadyUsec;
        }
    }
    const uint32_t ticks = timer_device_get_period(channel);
    return usec_of(ticks, valid(channel) ? g_channels[channel].divider : 0);
}

uint32_t timer_device_get_count(unsigned int channel) {
    if (!valid(channel)) {
        return 0;
    }
    std::lock_guard<BoardSpinLock> hold(g_lock);
    const Channel &c = g_channels[channel];
    if (!c.slow) {
        return 0;
    }
    const uint64_t edges = train_edges(c, kernel_host_now_us());
    return uint32_t(c.countBase + edges - c.countResetEdges);
}

void timer_device_reset_count(unsigned int channel) {
    if (!valid(channel)) {
        return;
    }
    std::lock_guard<BoardSpinLock> hold(g_lock);
    Channel &c = g_channels[channel];
    c.countBase = 0;
    c.countResetEdges = train_edges(c, kernel_host_now_us());
}

bool timer_board_set_hz(int channel, double hz) {
    if (channel < 0 || !valid((unsigned int)channel) || !isfinite(hz)) {
        return false;
    }
    std::lock_guard<BoardSpinLock> hold(g_lock);
    Channel &c = g_channels[channel];
    settle(c, kernel_host_now_us());
    c.hz = hz > 0 ? hz : 0;
    return true;
}

double timer_board_hz(int channel) {
    return channel >= 0 && valid((unsigned int)channel) ? g_channels[channel].hz : 0;
}

bool timer_board_parse_setting(const char *text, int *channel, double *hz) {
    if (text == nullptr) {
        return false;
    }
    char *end = nullptr;
    const long ch = strtol(text, &end, 10);
    if (end == text || *end != '=' || ch < 0 || ch >= TIMER_BOARD_CHANNELS) {
        return false;
    }
    const char *number = end + 1;
    const double value = strtod(number, &end);
    if (end == number || *end != '\0' || !isfinite(value) || value < 0 || value > 1e6) {
        return false;
    }
    *channel = int(ch);
    *hz = value;
    return true;
}

bool timer_board_apply_setting(const char *text) {
    int channel;
    double hz;
    return timer_board_parse_setting(text, &channel, &hz) && timer_board_set_hz(channel, hz);
}

uint32_t timer_board_divider(int channel) {
    return channel >= 0 && valid((unsigned int)channel) ? g_channels[channel].divider : 0;
}

int timer_board_slow_mode(int channel) {
    return channel >= 0 && valid((unsigned int)channel) ? g_channels[channel].slow : 0;
}

void timer_board_reset(void) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    for (Channel &c : g_channels) {
        c = Channel{};
    }
}

// ---- Options and scenario kinds --------------------------------------------------

namespace {

bool pulse_option(const char *value, std::string *error) {
    if (!timer_board_apply_setting(value)) {
        *error = std::string("--pulse takes N=HZ with N from 0 to 2, not ") + value;
        return false;
    }
    return true;
}

bool pulse_kind(const std::string &args, ScenarioAction *action, std::string *error) {
    int channel;
    double hz;
    if (!timer_board_parse_setting(args.c_str(), &channel, &hz)) {
        *error = "pulse takes N=HZ with N from 0 to 2 and HZ 0 or more";
        return false;
    }
    *action = [channel, hz]() { timer_board_set_hz(channel, hz); };
    return true;
}

}  // namespace

void timer_board_register(void) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option({"--pulse",
                      "N=HZ",
                      "a pulse train of HZ on timer input N, 0 to 2 (repeatable), engine "
                      "pulses for example; none by default",
                      pulse_option,
                      {}});
    scenario_add_kind("pulse", SCENARIO_STATE, pulse_kind);
}
