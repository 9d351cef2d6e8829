// The parallel I/O model. Design: each port is an input or an output as the
// firmware set it; an input's level comes from outside, an output's from the
// firmware. The button pin's interrupt is enabled by GPIO_device_init, which
// installs the firmware's handler; a change of the button raises it as a kernel
// event at the current unit time.
// Invariants: an output reads back the level last driven; outside levels on an
// output port are kept for when it is an input again and do not show.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "GPIO_device.h"
#include "board_core.h"
#include "board_options.h"
#include "gpio_board.h"
#include "kernel_host.h"
#include "scenario.h"

namespace {

// Each level has its own slot, so changing a port's direction only changes which slot a read uses.
// With output 0 the port is an input, and the zero defaults make every port a low input before any
// setup.
struct Port {
    std::atomic<int> output{0};
    std::atomic<int> driven{0};
    std::atomic<int> outside{0};
};

Port g_ports[GPIO_BOARD_PORTS];
std::atomic<int> g_button{0};
std::atomic<int> g_irqEnabled{0};
std::atomic<gpio_device_handler> g_handler{nullptr};
// Counts interrupts that passed the enable check, including those that found no handler installed.
std::atomic<uint32_t> g_interrupts{0};
std::atomic<gpio_board_observer_fn> g_observer{nullptr};

bool valid(int port) {
    return port >= 0 && port < GPIO_BOARD_PORTS;
}

// Runs as the scheduled kernel event. The enable flag is tested here, not when the button changed,
// so an event still queued when the interrupt is switched off is neither counted nor delivered.
void raise_button_interrupt(void *) {
    if (g_irqEnabled.load()) {
        g_interrupts++;
        if (gpio_device_handler handler = g_handler.load()) {
            handler();
        }
    }
}

// Expects a valid port and a level of 0 or 1. The exchange yields the previous level in the same
// step, so driving 1 twice reports once. On an input port the level is stored but not reported.
void drive(int port, int level) {
    const int before = g_ports[port].driven.exchange(level);
    if (before != level && g_ports[port].output.load()) {
        if (gpio_board_observer_fn observer = g_observer.load()) {
            observer(port, level);
        }
    }
}

}  // namespace

int GPIO_device_init(const uint8_t portModes[GPIO_DEVICE_PORTS], gpio_device_handler handler) {
    // The handler goes in before the enable flag, so an event that sees the interrupt enabled also
    // finds this handler.
    g_handler = handler;
    g_irqEnabled = 1;
    for (int port = 0; port < GPIO_BOARD_PORTS; ++port) {
        const int output = portModes[port] != 0;
        // The level is cleared before the direction changes, so a new output never shows a level
        // left from earlier.
        g_ports[port].driven = 0;
        g_ports[port].output = output;
        if (output) {
            // Called directly because drive reports only changes: an output starting low is
            // announced even if it was low before.
            if (gpio_board_observer_fn observer = g_observer.load()) {
                observer(port, 0);
            }
        }
    }
    return 1;
}

int GPIO_device_get(int port) {
    if (!valid(port)) {
        // A port out of range reads as low, the same as a real low level.
        return 0;
    }
    const Port &p = g_ports[port];
    return p.output.load() ? p.driven.load() : p.outside.load();
}

void GPIO_device_set(int port, int state) {
    if (valid(port)) {
        drive(port, state ? 1 : 0);
    }
}

int GPIO_device_is_button_pressed(void) {
    return g_button.load();
}

bool gpio_board_set_input(int port, int level) {
    if (!valid(port)) {
        return false;
    }
    g_ports[port].outside = level ? 1 : 0;
    return true;
}

void gpio_board_set_button(int pressed) {
    const int level = pressed ? 1 : 0;
    // Only a real change queues an event: press, press, release gives two. The new state is stored
    // first, so a handler that asks for the button sees it.
    if (g_button.exchange(level) != level) {
        kernel_host_schedule(kernel_host_now_us(), raise_button_interrupt, nullptr);
    }
}

int gpio_board_button_pressed(void) {
    return g_button.load();
}

int gpio_board_is_output(int port) {
    return valid(port) ? g_ports[port].output.load() : 0;
}

int gpio_board_level(int port) {
    return GPIO_device_get(port);
}

uint32_t gpio_board_button_interrupts(void) {
    return g_interrupts.load();
}

void gpio_board_set_observer(gpio_board_observer_fn observer) {
    g_observer = observer;
}

bool gpio_board_parse_input(const char *text, int *port, int *level) {
    // The tests run left to right and stop at the first mismatch, so a short text is never read
    // past its terminator. "2=1" gives port 2 and level 1; "3=0" and "1=10" are refused with the
    // results untouched.
    if (text == nullptr || !(text[0] >= '0' && text[0] < '0' + GPIO_BOARD_PORTS) ||
        text[1] != '=' || !(text[2] == '0' || text[2] == '1') || text[3] != '\0') {
        return false;
    }
    *port = text[0] - '0';
    *level = text[2] - '0';
    return true;
}

bool gpio_board_parse_button(const char *text, int *pressed) {
    if (text == nullptr) {
        return false;
    }
    if (strcmp(text, "press") == 0) {
        *pressed = 1;
    } else if (strcmp(text, "release") == 0) {
        *pressed = 0;
    } else {
        return false;
    }
    return true;
}

// Stores directly, so the observer hears nothing. Observer and handler stay installed, but the
// handler is not called until GPIO_device_init enables the interrupt again.
void gpio_board_reset(void) {
    for (Port &p : g_ports) {
        p.output = 0;
        p.driven = 0;
        p.outside = 0;
    }
    g_button = 0;
    g_irqEnabled = 0;
    g_interrupts = 0;
}

// ---- Scenario kinds ---------------------------------------------------------------

namespace {

// The text is checked when the action is built, and the action holds copies of the numbers because
// the locals are gone by the time it runs.
bool gpio_kind(const std::string &args, ScenarioAction *action, std::string *error) {
    int port, level;
    if (!gpio_board_parse_input(args.c_str(), &port, &level)) {
        *error = "gpio takes N=0 or N=1 with N from 0 to 2";
        return false;
    }
    *action = [port, level]() { gpio_board_set_input(port, level); };
    return true;
}

bool button_kind(const std::string &args, ScenarioAction *action, std::string *error) {
    int pressed;
    if (!gpio_board_parse_button(args.c_str(), &pressed)) {
        *error = "button takes press or release";
        return false;
    }
    *action = [pressed]() { gpio_board_set_button(pressed); };
    return true;
}

}  // namespace

void gpio_board_register(void) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    scenario_add_kind("gpio", SCENARIO_STATE, gpio_kind);
    scenario_add_kind("button", SCENARIO_STATE, button_kind);
    BoardOption show;
    show.name = "--show-outputs";
    show.help =
        "report every change of a digital output and of a PWM output on standard error, with "
        "its unit time";
    show.apply = [](const char *, std::string *) {
        // The lambda captures nothing, so it converts to the plain function pointer the observer
        // slot holds. There is one slot: a later gpio_board_set_observer replaces this report.
        gpio_board_set_observer([](int port, int level) {
            fprintf(stderr, "twp: %s GPIO %d %s\n", board_time_text(kernel_host_now_us()).c_str(),
                    port, level ? "high" : "low");
        });
        return true;
    };
    show.report = true;
    board_add_option(show);
}
