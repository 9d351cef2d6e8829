#include "app_options.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "adc_board.h"
#include "bt_board.h"
#include "can_board.h"
#include "gpio_board.h"
#include "gps_board.h"
#include "imu_board.h"
#include "led_board.h"
#include "pwm_board.h"
#include "scenario.h"
#include "sdcard_board.h"
#include "sim900_board.h"
#include "timer_board.h"
#include "usart_board.h"
#include "usb_board.h"

// Starts with the defaults in the header; an option that isn't given leaves its field at that
// default, which the start-up code then reads.
AppSettings g_app;

// Zero is refused because 0 in the time fields of g_app means "no limit" or "never", so a
// successful parse can't be mistaken for an absent option.
bool app_parse_seconds(const char *text, uint64_t *us) {
    if (!text || !*text) {
        return false;
    }
    char *end = nullptr;
    // When nothing can be converted, strtod leaves end at the start of the text, so "abc" fails
    // the end check below; "5s" fails it too, with end at the "s".
    double seconds = strtod(text, &end);
    // Written as !(seconds > 0) so that NaN, which compares false with everything, is refused
    // along with zero and negatives. The upper bound refuses infinity and keeps the product at
    // 1e15 or less, well within what llround can return.
    if (*end != '\0' || !(seconds > 0) || seconds > 1e9) {
        return false;
    }
    *us = uint64_t(llround(seconds * 1e6));
    // A positive value can still round to nothing: "2.5" gives 2500000, but "0.0000004" is 0.4
    // microseconds, rounds to 0 and is refused, with *us already set to 0.
    return *us > 0;
}

namespace {

bool set_data(const char *value, std::string *error) {
    // An inline "--data=" arrives here as an empty string, not as nullptr.
    if (!*value) {
        *error = "--data needs a directory";
        return false;
    }
    // Giving the option twice keeps the last directory.
    g_app.dataDir = value;
    return true;
}

bool set_clock(const char *value, std::string *error) {
    // The match is exact and case-sensitive; a refused word leaves the clock mode as it was.
    if (strcmp(value, "realtime") == 0) {
        g_app.clock = KERNEL_CLOCK_REALTIME;
    } else if (strcmp(value, "fast") == 0) {
        g_app.clock = KERNEL_CLOCK_FAST;
    } else {
        *error = std::string("--clock takes realtime or fast, not ") + value;
        return false;
    }
    return true;
}

bool set_for(const char *value, std::string *error) {
    // Parses straight into g_app, so "--for 2.5" stores 2500000.
    if (!app_parse_seconds(value, &g_app.forUs)) {
        *error = std::string("--for takes a positive number of seconds, not ") + value;
        return false;
    }
    return true;
}

// Shared by the test options. A handler gets the value but not the option's name, so each caller
// passes its own name for the message.
bool set_seconds(const char *name, const char *value, uint64_t *us, std::string *error) {
    if (!app_parse_seconds(value, us)) {
        *error = std::string(name) + " takes a positive number of seconds";
        return false;
    }
    return true;
}

bool set_flag(bool *flag) {
    *flag = true;
    return true;
}

// The board's models, each registering its own options, boot hooks and scenario
// kinds. Their options are listed in this order, and their boot hooks run in it
// (the accelerometer, the scenario, the GPS source and the CAN bus arm their
// first events in that order). The telemetry port's devices come after the
// USARTs, whose --telemetry option they add to; the PWM outputs after the
// digital ports, whose --show-outputs they add to. Options a model marks as
// reports are listed under Reports, before the front end's own.
void (*const kBoardModels[])(void) = {
    usb_board_register,      usart_board_register,  sim900_board_register, bt_board_register,
    gps_board_register,      adc_board_register,    timer_board_register,  imu_board_register,
    scenario_board_register, sdcard_board_register, can_board_register,    led_board_register,
    gpio_board_register,     pwm_board_register,
};

// The front end's own options: one row each (and its handler above, or a
// lambda in the row). kRunOptions are listed before the board's, kReportOptions
// after them.
const AppOption kRunOptions[] = {
    {"--data", "DIR",
     "the flash image (DIR/flash.bin) and the SD card (DIR/sdcard/); by default "
     "./twp-data, created when missing",
     set_data, 0},
    {"--clock", "realtime|fast",
     "unit time paced to the wall clock (the default), or as fast as the host allows, "
     "the same on every run",
     set_clock, 0},
    {"--for", "SECONDS", "stop after this much unit time; by default, run until interrupted",
     set_for, 0},
};

const AppOption kReportOptions[] = {
    {"--log-stderr", nullptr, "copy every diagnostic log text to standard error as it is stored",
     [](const char *, std::string *) { return set_flag(&g_app.logStderr); }, 0},
    {"--heap-report", nullptr,
     "at the end of the run, report the kernel heap's size, free and lowest free bytes, "
     "its failed requests and the script interpreter's refused allocations on standard error",
     [](const char *, std::string *) { return set_flag(&g_app.heapReport); }, 0},
    {"--help", nullptr, "show this text",
     [](const char *, std::string *) { return set_flag(&g_app.help); }, APP_OPTION_NOT_CARRIED},
    // Test hooks: the watchdog stops seeing restarts at this unit time (a stalled
    // heartbeat); a processor reset is requested at this unit time.
    {"--test-stall-at", "SECONDS", "test: stop restarting the watchdog at this unit time",
     [](const char *value, std::string *error) {
         return set_seconds("--test-stall-at", value, &g_app.stallAtUs, error);
     },
     APP_OPTION_HIDDEN | APP_OPTION_NOT_CARRIED},
    {"--test-reset-at", "SECONDS", "test: reset the processor at this unit time",
     [](const char *value, std::string *error) {
         return set_seconds("--test-reset-at", value, &g_app.resetAtUs, error);
     },
     APP_OPTION_HIDDEN | APP_OPTION_NOT_CARRIED},
    // The power fails after this many flash page commands of the run: the process
    // ends at once, as when killed, with the image as those pages left it.
    {"--test-power-cut-after-pages", "N",
     "test: lose power after N flash page commands (exit status 137)",
     [](const char *value, std::string *error) {
         char *end = nullptr;
         const long long pages = strtoll(value, &end, 10);
         if (!*value || *end != '\0' || pages < 0 || pages > 1000000000LL) {
             *error = std::string("--test-power-cut-after-pages takes a page count, not ") + value;
             return false;
         }
         g_app.powerCutAfterPages = pages;
         return true;
     },
     APP_OPTION_HIDDEN | APP_OPTION_NOT_CARRIED},
};

const AppOption *find_own(const AppOption *options, size_t count, const char *name) {
    for (size_t i = 0; i < count; ++i) {
        if (strcmp(options[i].name, name) == 0) {
            return &options[i];
        }
    }
    return nullptr;
}

// ---- The usage text ---------------------------------------------------------------

constexpr size_t kUsageWidth = 80;

// `text` as lines of at most kUsageWidth columns: the first starts with `first`
// (padded to `indent` columns), the others with `indent` blanks. Words longer
// than a line stand on a line of their own.
std::string wrap(const std::string &first, const std::string &text, size_t indent) {
    std::string out = first;
    if (out.size() < indent) {
        out.resize(indent, ' ');
    }
    size_t column = out.size();
    bool lineEmpty = true;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) {
            continue;
        }
        if (!lineEmpty && column + 1 + word.size() > kUsageWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            column++;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out + "\n";
}

void usage_option(std::string *usage, const char *name, const std::string &arg,
                  const std::string &help, const std::vector<BoardOptionValue> &values) {
    *usage += "  " + std::string(name) + (arg.empty() ? "" : " " + arg) + "\n";
    *usage += wrap("", help, 6);
    size_t formWidth = 0;
    for (const BoardOptionValue &value : values) {
        formWidth = std::max(formWidth, value.form.size());
    }
    for (const BoardOptionValue &value : values) {
        *usage += wrap(std::string(8, ' ') + value.form, value.help, 8 + formWidth + 2);
    }
}

void usage_own(std::string *usage, const AppOption *options, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!(options[i].flags & APP_OPTION_HIDDEN)) {
            usage_option(usage, options[i].name, options[i].arg ? options[i].arg : "",
                         options[i].help, {});
        }
    }
}

}  // namespace

bool AppOptionRef::takes_value() const {
    return own ? own->arg != nullptr : !board->arg.empty();
}

const char *AppOptionRef::arg() const {
    return own ? own->arg : board->arg.c_str();
}

bool AppOptionRef::carried() const {
    return board != nullptr || !(own->flags & APP_OPTION_NOT_CARRIED);
}

bool AppOptionRef::apply(const char *value, std::string *error) const {
    return own ? own->apply(value, error) : board_apply_option(*board, value, error);
}

void app_register_board(void) {
    for (void (*model)(void) : kBoardModels) {
        model();
    }
}

AppOptionRef app_find_option(const char *name) {
    AppOptionRef found;
    found.own = find_own(kRunOptions, std::size(kRunOptions), name);
    if (!found.own) {
        found.own = find_own(kReportOptions, std::size(kReportOptions), name);
    }
    if (!found.own) {
        found.board = board_find_option(name);
    }
    return found;
}

std::string app_usage(void) {
    std::string usage =
        "Usage: twp [options]\n"
        "Runs the Trackwright/Pro unit (firmware 2.8.2) on this host. README's\n"
        "\"Running the unit\" tells more of each option.\n"
        "\nThe run:\n";
    usage_own(&usage, kRunOptions, std::size(kRunOptions));
    usage += "\nThe unit's surroundings:\n";
    for (const BoardOption &option : board_options()) {
        if (!option.report) {
            usage_option(&usage, option.name.c_str(), option.arg, option.help, option.values);
        }
    }
    usage += "\nReports:\n";
    for (const BoardOption &option : board_options()) {
        if (option.report) {
            usage_option(&usage, option.name.c_str(), option.arg, option.help, option.values);
        }
    }
    usage_own(&usage, kReportOptions, std::size(kReportOptions));
    return usage;
}
