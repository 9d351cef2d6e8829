// The PWM controller model. Design: clock A's setting and each channel's
// registers as the firmware programs them; the waveform follows from them.
// An update through the update register of a running channel is applied at
// once (the model has no period boundary to wait for). Invariants: duty cycles
// stay within 1..100; a channel reads back what was last written to it.
#include <stdio.h>

#include <atomic>

#include "PWM_device.h"
#include "board_core.h"
#include "board_options.h"
#include "kernel_host.h"
#include "pwm_board.h"

namespace {

// Each field is atomic on its own: a reader in another thread gets whole values, but may pair a
// new period with an old duty.
struct Channel {
    std::atomic<int> running{0};
    std::atomic<uint16_t> period{0};
    std::atomic<uint16_t> duty{0};
};

Channel g_channels[PWM_BOARD_CHANNELS];
std::atomic<uint16_t> g_clockSetting{0};
std::atomic<pwm_board_observer_fn> g_observer{nullptr};

bool valid(unsigned int channel) {
    return channel < PWM_BOARD_CHANNELS;
}

// Runs the observer in the caller's thread after the new values are stored, so it can read them
// through the pwm_board functions.
void changed(unsigned int channel) {
    if (pwm_board_observer_fn observer = g_observer.load()) {
        observer(int(channel));
    }
}

// Stopped channels stay at 0 Hz whatever the clock does, so they are passed over.
void changed_all(void) {
    for (unsigned int c = 0; c < PWM_BOARD_CHANNELS; ++c) {
        if (g_channels[c].running.load()) {
            changed(c);
        }
    }
}

}  // namespace

int PWM_device_init(void) {
    return 1;
}

// Takes the first shift from 0 to 10 whose divider fits in 8 bits, which keeps the divider as fine
// as possible. With mck 64000000 and frequency 100000 the dividers are 640, 320, then 160 at i =
// 2, giving 0x02A0. A frequency too low even for shift 10 gives 0, the setting for off.
uint16_t PWM_GetClockConfiguration(uint32_t frequency, uint32_t mck) {
    if (frequency == 0) {
        return 0;
    }
    for (uint32_t i = 0; i <= 10; ++i) {
        // Rounds down, so the clock can come out faster than asked for. A frequency above mck
        // gives divider 0, which pwm_board_clock_hz reads as off.
        const uint32_t divider = (mck >> i) / frequency;
        if (divider <= 255) {
            return uint16_t((i << 8) | divider);
        }
    }
    return 0;
}

void PWM_device_set_clock_frequency(uint32_t frequency) {
    g_clockSetting = frequency == 0 ? 0 : PWM_GetClockConfiguration(frequency, PWM_MASTER_CLOCK_HZ);
    changed_all();
}

void PWM_device_channel_init(unsigned int channel, uint16_t period, uint16_t dutyCycle) {
    if (!valid(channel)) {
        return;
    }
    Channel &c = g_channels[channel];
    // A reader that checks running first finds the channel stopped while its values are being
    // replaced.
    c.running = 0;
    c.period = period;
    c.duty = dutyCycle;
    c.running = 1;
    changed(channel);
}

void PWM_device_channel_start(unsigned int channel) {
    // The exchange returns the old flag, so starting a running channel reports nothing.
    if (valid(channel) && !g_channels[channel].running.exchange(1)) {
        changed(channel);
    }
}

void PWM_device_channel_start_all(void) {
    for (unsigned int c = 0; c < PWM_BOARD_CHANNELS; ++c) {
        PWM_device_channel_start(c);
    }
}

void PWM_device_channel_set_period(unsigned int channel, uint16_t period) {
    if (valid(channel) && g_channels[channel].period.exchange(period) != period) {
        changed(channel);
    }
}

void PWM_device_set_duty_cycle(unsigned int channel, uint16_t duty) {
    if (!valid(channel)) {
        return;
    }
    // Clamped before the comparison: 250 is stored as 100, so writing 250 again finds no change
    // and stays silent.
    if (duty == 0) {
        duty = 1;
    } else if (duty > 100) {
        duty = 100;
    }
    if (g_channels[channel].duty.exchange(duty) != duty) {
        changed(channel);
    }
}

uint16_t PWM_device_get_duty_cycle(unsigned int channel) {
    return valid(channel) ? g_channels[channel].duty.load() : 0;
}

uint16_t PWM_device_channel_get_period(unsigned int channel) {
    return valid(channel) ? g_channels[channel].period.load() : 0;
}

void PWM_device_channel_enable_analog(unsigned int channel, int enabled) {
    (void)channel;
    (void)enabled;
}

double pwm_board_clock_hz(void) {
    const uint16_t setting = g_clockSetting.load();
    // Undoes the packing of PWM_GetClockConfiguration: 0x02A0 is the master clock shifted right by
    // 2, then divided by 160.
    const uint32_t divider = setting & 0xFF;
    if (divider == 0) {
        return 0;
    }
    return double(PWM_MASTER_CLOCK_HZ >> (setting >> 8)) / divider;
}

uint16_t pwm_board_clock_setting(void) {
    return g_clockSetting.load();
}

int pwm_board_running(int channel) {
    return channel >= 0 && valid(unsigned(channel)) ? g_channels[channel].running.load() : 0;
}

uint16_t pwm_board_period(int channel) {
    return channel >= 0 ? PWM_device_channel_get_period(unsigned(channel)) : 0;
}

uint16_t pwm_board_duty(int channel) {
    return channel >= 0 ? PWM_device_get_duty_cycle(unsigned(channel)) : 0;
}

// A 100000 Hz clock with period 200 gives 500 Hz. Period 0, the power-on value, has to be caught
// before the division.
double pwm_board_frequency_hz(int channel) {
    const uint16_t period = pwm_board_period(channel);
    if (!pwm_board_running(channel) || period == 0) {
        return 0;
    }
    return pwm_board_clock_hz() / period;
}

double pwm_board_volts(int channel) {
    return pwm_board_running(channel) ? pwm_board_duty(channel) * 0.05 : 0;
}

void pwm_board_set_observer(pwm_board_observer_fn observer) {
    g_observer = observer;
}

// The observer stays set and is not told of the reset.
void pwm_board_reset(void) {
    for (Channel &c : g_channels) {
        c.running = 0;
        c.period = 0;
        c.duty = 0;
    }
    g_clockSetting = 0;
}

void pwm_board_register(void) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option_apply("--show-outputs", [](const char *, std::string *) {
        // Captures nothing, so it converts to the plain function pointer that the observer type
        // requires.
        pwm_board_set_observer([](int channel) {
            fprintf(stderr, "twp: %s PWM %d period %u duty %u: %.2f Hz, %.2f V\n",
                    board_time_text(kernel_host_now_us()).c_str(), channel,
                    pwm_board_period(channel), pwm_board_duty(channel),
                    pwm_board_frequency_hz(channel), pwm_board_volts(channel));
        });
        return true;
    });
}
