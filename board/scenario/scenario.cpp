/*
 * Turns scenario text into timed actions and hands them to the kernel at boot. Loading splits each
 * line into time, kind and arguments, lets the kind's parser build the action, and keeps the
 * sorted result in g_entries. Arming copies that list to g_armed, whose elements the kernel holds
 * by address until their actions run. Kinds must be registered before a text that uses them is
 * loaded.
 */
#include "scenario.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "board_core.h"
#include "board_options.h"
#include "kernel_host.h"

namespace {

struct Kind {
    std::string name;
    ScenarioKindType type;
    ScenarioParseFn parse;
};

struct Entry {
    uint64_t atUs;
    ScenarioKindType type;
    ScenarioAction action;
    std::string kind;
};

// The kinds the board's models registered (scenario_add_kind).
std::vector<Kind> &kinds() {
    // Built on first use, so a kind can be registered however early the call comes.
    static std::vector<Kind> table;
    return table;
}

std::vector<Entry> g_entries;
std::vector<Entry> g_armed;  // owned while the kernel may run their actions

// The context is the address of an element of g_armed, set in scenario_arm.
void run_entry(void *context) {
    const Entry *entry = static_cast<const Entry *>(context);
    entry->action();
}

std::string trim(const std::string &text) {
    // The carriage return is included so that lines ending in CR LF parse the same.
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
    // The negated comparison also rejects NaN. The limit of 1e9 seconds keeps the microseconds at
    // 1e15 or less, well within 64 bits.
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

// Collects into a local list and replaces g_entries only after the last line has passed, so a
// failure leaves the earlier scenario whole. The line "1.5 analog 0=2.5" becomes atUs 1500000,
// kind "analog" and args "0=2.5".
bool scenario_load_text(const std::string &text, const char *name, std::string *error) {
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
        // Counted before blanks and comments are skipped, so error messages give the line's true
        // place in the file.
        lineNumber++;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') {
            continue;
        }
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
        // A kind with nothing after it is passed on with empty arguments; its parser decides
        // whether that is valid.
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
        // The action starts empty and the parser must fill it when it returns true, since calling
        // an empty std::function throws.
        Entry entry{atUs, kind->type, nullptr, kind->name};
        std::string reason;
        if (!kind->parse(args, &entry.action, &reason)) {
            return fail(reason);
        }
        entries.push_back(std::move(entry));
    }
    // Stable, because entries with equal times must keep their file order.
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
    // A separate copy lets a later load or clear change g_entries without moving what the kernel
    // points to. Arming again replaces the copy, so addresses scheduled earlier must no longer be
    // in use.
    g_armed = g_entries;
    for (Entry &entry : g_armed) {
        // An entry due exactly at startUs is scheduled, not replayed: with startUs 0, nothing is
        // skipped.
        if (entry.atUs < startUs) {
            if (entry.type == SCENARIO_STATE) {
                entry.action();
            }
            continue;
        }
        kernel_host_schedule(entry.atUs, run_entry, &entry);
    }
}

// Entries already armed still run; the next arming finds none.
void scenario_clear(void) {
    g_entries.clear();
}

namespace {

bool load_option(const char *value, std::string *error) {
    return scenario_load_file(value, error);
}

}  // namespace

void scenario_board_register(void) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option({"--scenario",
                      "FILE",
                      "timed changes to the unit's surroundings and host input, in unit time "
                      "(README: Files, scenario files)",
                      load_option,
                      {}});
    // Armed at each boot from g_entries, so a restart schedules afresh from its own start time.
    board_add_boot_hook(scenario_arm);
}
