/*
 * Models three LEDs as bits of one atomic output word, a cleared bit meaning lit. Init, enable,
 * disable and toggle all go through drive(), which flips the bit, counts real changes and tells
 * the observer; the led_board functions read the same word and counters. Reset writes that state
 * directly, so it is neither counted nor reported.
 */
#include <stdio.h>

#include <atomic>

#include "LED_device.h"
#include "board_core.h"
#include "board_options.h"
#include "kernel_host.h"
#include "led_board.h"

namespace {

const uint32_t kLedPins[LED_BOARD_COUNT] = {1u << 1, 1u << 2, 1u << 31};

// Port A output levels; pins pulled high (LEDs dark) at power-on.
std::atomic<uint32_t> g_pins{0xFFFFFFFFu};
std::atomic<uint32_t> g_changes[LED_BOARD_COUNT];
std::atomic<led_board_observer_fn> g_observer{nullptr};

// Mask 0 marks a number outside 1..3 and has to be tested before led - 1 is used as an index.
uint32_t pin_of(int led) {
    return (led >= 1 && led <= LED_BOARD_COUNT) ? kLedPins[led - 1] : 0;
}

void drive(int led, bool lit) {
    uint32_t pin = pin_of(led);
    if (!pin) {
        return;
    }
    // The atomic call returns the word as it was, so the old state belongs to exactly this change.
    // Lighting LED 3 from 0xFFFFFFFF leaves 0x7FFFFFFF; bit 31 was set before, so it counts.
    uint32_t before = lit ? g_pins.fetch_and(~pin) : g_pins.fetch_or(pin);
    bool wasLit = (before & pin) == 0;
    if (wasLit != lit) {
        g_changes[led - 1]++;
        // Loaded once, so the pointer tested is also the one called.
        if (led_board_observer_fn observer = g_observer.load()) {
            observer(led, lit ? 1 : 0);
        }
    }
}

}  // namespace

int LED_device_init(void) {
    for (int led = 1; led <= LED_BOARD_COUNT; ++led) {
        drive(led, false);
    }
    return 1;
}

void LED_device_enable(int led) {
    drive(led, true);
}

void LED_device_disable(int led) {
    drive(led, false);
}

void LED_device_toggle(int led) {
    uint32_t pin = pin_of(led);
    if (pin) {
        // Reads the pin: high (dark) becomes low (lit) and the other way round.
        drive(led, (g_pins.load() & pin) != 0);
    }
}

int led_board_state(int led) {
    uint32_t pin = pin_of(led);
    return pin && (g_pins.load() & pin) == 0 ? 1 : 0;
}

uint32_t led_board_changes(int led) {
    return pin_of(led) ? g_changes[led - 1].load() : 0;
}

uint32_t led_board_pins(void) {
    return g_pins.load();
}

void led_board_reset(void) {
    g_pins = 0xFFFFFFFFu;
    for (auto &count : g_changes) {
        count = 0;
    }
}

void led_board_set_observer(led_board_observer_fn observer) {
    g_observer = observer;
}

void led_board_register(void) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    BoardOption show;
    show.name = "--show-leds";
    show.help = "report every LED change on standard error, with its unit time";
    show.apply = [](const char *, std::string *) {
        led_board_set_observer([](int led, int lit) {
            fprintf(stderr, "twp: %s LED %d %s\n", board_time_text(kernel_host_now_us()).c_str(),
                    led, lit ? "on" : "off");
        });
        return true;
    };
    show.report = true;
    board_add_option(show);
}
