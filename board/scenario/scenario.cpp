/*
 * Turns scenario text into a time-ordered list of entries and hands them to the kernel to run.
 * Loading checks each line with its kind's parse function, which returns a closure holding the
 * parsed values, so the devices are not touched until the entry runs. A good load replaces
 * g_entries; scenario_arm copies that list to g_armed and gives the kernel pointers into the copy.
 * Kinds must therefore be registered before loading, and loading must come before arming.
 */
#include "scenario.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "adc_board.h"
#include "can_board.h"
#include "gpio_board.h"
#include "imu_board.h"
#include "kernel_host.h"
#include "timer_board.h"
#include "usb_board.h"

namespace {

struct Kind {
    std::string name;
    ScenarioKindType type;
    ScenarioParseFn parse;
};

// One checked line of a scenario. The kind's name is copied rather than pointed to, because the
// kind table can move in memory when a kind is added.
struct Entry {
    uint64_t atUs;
    ScenarioKindType type;
    ScenarioAction action;
    std::string kind;
};

bool parse_analog(const std::string &args, ScenarioAction *action, std::string *error) {
    char *end = nullptr;
    const long channel = strtol(args.c_str(), &end, 10);
    // No digits leave end at the start of the text, and anything but '=' right after the number is
    // refused. For "7=12.6" the channel is 7 and the voltage is read from the character after end.
    if (end == args.c_str() || *end != '=' || channel < 0 || channel >= ADC_BOARD_CHANNELS) {
        *error = "analog takes N=VOLTS with N from 0 to 7";
        return false;
    }
    const char *number = end + 1;
    const float volts = strtof(number, &end);
    // strtof accepts "inf" and "nan", hence the isfinite test; the terminator test refuses
    // trailing text such as "12.6V".
    if (end == number || *end != '\0' || !isfinite(volts)) {
        *error = "analog takes N=VOLTS with VOLTS a number";
        return false;
    }
    const int ch = (int)channel;
    *action = [ch, volts]() { adc_board_set_voltage(ch, volts); };
    return true;
}

bool parse_pulse(const std::string &args, ScenarioAction *action, std::string *error) {
    int channel;
    double hz;
    if (!timer_board_parse_setting(args.c_str(), &channel, &hz)) {
        *error = "pulse takes N=HZ with N from 0 to 2 and HZ 0 or more";
        return false;
    }
    *action = [channel, hz]() { timer_board_set_hz(channel, hz); };
    return true;
}

bool parse_accel(const std::string &args, ScenarioAction *action, std::string *error) {
    double values[4] = {0, 0, 0, 0};
    // The parser's mask travels with the values, since a 0 in the array alone could be a given 0
    // or just the default.
    unsigned mask = 0;
    if (!imu_board_parse_accel(args, values, &mask, error)) {
        return false;
    }
    const double x = values[0], y = values[1], z = values[2], yaw = values[3];
    *action = [x, y, z, yaw, mask]() {
        const double v[4] = {x, y, z, yaw};
        imu_board_set_values(v, mask);
    };
    return true;
}

bool parse_gpio(const std::string &args, ScenarioAction *action, std::string *error) {
    int port, level;
    if (!gpio_board_parse_input(args.c_str(), &port, &level)) {
        *error = "gpio takes N=0 or N=1 with N from 0 to 2";
        return false;
    }
    *action = [port, level]() { gpio_board_set_input(port, level); };
    return true;
}

bool parse_button(const std::string &args, ScenarioAction *action, std::string *error) {
    int pressed;
    if (!gpio_board_parse_button(args.c_str(), &pressed)) {
        *error = "button takes press or release";
        return false;
    }
    *action = [pressed]() { gpio_board_set_button(pressed); };
    return true;
}

bool parse_usb(const std::string &args, ScenarioAction *action, std::string *error) {
    if (args.empty()) {
        *error = "usb takes the TEXT of one line";
        return false;
    }
    // The closure owns its copy of the line, as args is gone by the time the entry runs. Blanks
    // inside the text are kept; those around it were trimmed by the loader.
    const std::string line = args + "\r";
    *action = [line]() { usb_board_host_write(line.data(), line.size()); };
    return true;
}

bool parse_can(const std::string &args, ScenarioAction *action, std::string *error) {
    CanFrame frame;
    if (!can_parse_frame_text(args, &frame)) {
        *error = "can takes ID#DATA (hexadecimal, as candump writes it)";
        return false;
    }
    *action = [frame]() { can_board_send(frame); };
    return true;
}

bool parse_obd(const std::string &args, ScenarioAction *action, std::string *error) {
    // Checked on a scratch unit, applied to the bus's when the time comes.
    CanClock *clock = can_kernel_clock();
    // The scratch bus and unit live only for this call. They let a bad setting fail at load time,
    // with its line number, without altering the real unit.
    CanBus scratchBus(clock, 500000);
    CanEcu scratch(&scratchBus);
    if (!scratch.apply(args, error)) {
        return false;
    }
    *action = [args]() {
        // The same text already passed the check at load time, so the message from this second
        // parse is dropped.
        std::string ignored;
        can_board_set_obd(args.c_str(), &ignored);
    };
    return true;
}

// The table is a local static, built on first use, so scenario_add_kind finds it ready even when
// called from another module's static initialiser.
std::vector<Kind> &kinds() {
    // The built-in kinds. Add a row for a device of the host board here.
    static std::vector<Kind> table = {
        {"analog", SCENARIO_STATE, parse_analog},
        {"usb", SCENARIO_EVENT, parse_usb},
        {"pulse", SCENARIO_STATE, parse_pulse},
        {"accel", SCENARIO_STATE, parse_accel},
        {"gpio", SCENARIO_STATE, parse_gpio},
        {"button", SCENARIO_STATE, parse_button},
        {"can", SCENARIO_EVENT, parse_can},
        {"obd", SCENARIO_STATE, parse_obd},
    };
    return table;
}

std::vector<Entry> g_entries;
std::vector<Entry> g_armed;  // owned while the kernel may run their actions

// The context points at an element of g_armed, so that vector must not be resized or replaced
// while calls are pending.
void run_entry(void *context) {
    const Entry *entry = static_cast<const Entry *>(context);
    entry->action();
}

std::string trim(const std::string &text) {
    // The carriage return is among the blanks so that files with CR LF line ends load the same
    // way.
    const char *blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return "";
    }
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool parse_time(const std::string &text, uint64_t *us) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    const double seconds = strtod(text.c_str(), &end);
    // Text that is no number leaves end on its first character, so the first test catches it. The
    // negated comparison refuses NaN along with negative values, and the upper limit keeps the
    // microseconds (at most 1e15) well inside 64 bits.
    if (*end != '\0' || !(seconds >= 0) || seconds > 1e9) {
        return false;
    }
    *us = (uint64_t)llround(seconds * 1e6);
    return true;
}

}  // namespace

bool scenario_add_kind(const char *name, ScenarioKindType type, ScenarioParseFn parse) {
    if (name == nullptr || *name == '\0' || parse == nullptr) {
        return false;
    }
    // Names must be unique because the loader finds a kind by its name alone.
    for (const Kind &kind : kinds()) {
        if (kind.name == name) {
            return false;
        }
    }
    kinds().push_back({name, type, parse});
    return true;
}

size_t scenario_kind_count(const char *kind) {
    return size_t(std::count_if(g_entries.begin(), g_entries.end(),
                                [kind](const Entry &e) { return e.kind == kind; }));
}

bool scenario_load_text(const std::string &text, const char *name, std::string *error) {
    // Entries gather here and replace g_entries only after the last line has passed, so a failure
    // part way leaves the earlier scenario whole.
    std::vector<Entry> entries;
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    auto fail = [&](const std::string &reason) {
        *error = std::string(name ? name : "scenario") + ":" + std::to_string(lineNumber) + ": " +
                 reason;
        return false;
    };
    while (std::getline(in, raw)) {
        lineNumber++;
        const std::string line = trim(raw);
        // Only a '#' at the start of the line makes a comment; later ones belong to the arguments,
        // as in a can frame's ID#DATA.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // "1.5    analog 0=2.5" splits at index 3 into the time "1.5" and the rest "analog 0=2.5",
        // which splits at index 6 into the kind "analog" and the arguments "0=2.5".
        const size_t timeEnd = line.find_first_of(" \t");
        if (timeEnd == std::string::npos) {
            return fail("expected TIME KIND ARGUMENTS");
        }
        uint64_t atUs = 0;
        if (!parse_time(line.substr(0, timeEnd), &atUs)) {
            return fail("TIME must be a number of seconds, 0 or more");
        }
        const std::string rest = trim(line.substr(timeEnd));
        const size_t kindEnd = rest.find_first_of(" \t");
        const std::string kindName = rest.substr(0, kindEnd);
        // A kind without arguments is not an error here: its parse function gets an empty string
        // and decides.
        const std::string args = kindEnd == std::string::npos ? "" : trim(rest.substr(kindEnd));
        const Kind *kind = nullptr;
        for (const Kind &k : kinds()) {
            if (k.name == kindName) {
                kind = &k;
            }
        }
        if (kind == nullptr) {
            return fail("unknown kind " + kindName);
        }
        Entry entry{atUs, kind->type, nullptr, kind->name};
        std::string reason;
        if (!kind->parse(args, &entry.action, &reason)) {
            return fail(reason);
        }
        entries.push_back(std::move(entry));
    }
    // The sort must be stable: when two entries set the same input at the same time, the later
    // line has to win.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.atUs < b.atUs; });
    g_entries = std::move(entries);
    return true;
}

bool scenario_load_file(const char *path, std::string *error) {
    std::ifstream file(path);
    if (!file) {
        *error = std::string(path) + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    return scenario_load_text(text.str(), path, error);
}

size_t scenario_entry_count(void) {
    return g_entries.size();
}

void scenario_arm(uint64_t startUs) {
    // Replacing the copy invalidates pointers handed out by an earlier arm, so none of those may
    // still be pending in the kernel. The vector is not changed after this, which keeps each
    // &entry below valid.
    g_armed = g_entries;
    for (Entry &entry : g_armed) {
        // With startUs at 2000000, a state entry at 1.5 s runs now and an event at 1.5 s is
        // dropped, but any entry at exactly 2 s is scheduled.
        if (entry.atUs < startUs) {
            if (entry.type == SCENARIO_STATE) {
                entry.action();
            }
            continue;
        }
        kernel_host_schedule(entry.atUs, run_entry, &entry);
    }
}

// Leaves g_armed alone, so entries already scheduled still run.
void scenario_clear(void) {
    g_entries.clear();
}
