// The front end's command-line options. Every option is one row of the table in
// app_options.cpp; the usage text is generated from the table.
#pragma once

#include <stdint.h>

#include <string>

#include "kernel_host.h"

// What the front end's own options set.
struct AppSettings {
    std::string dataDir = "./twp-data";
    KernelClockMode clock = KERNEL_CLOCK_REALTIME;
    uint64_t forUs = 0;  // 0: run until stopped
    bool logStderr = false;
    bool showLeds = false;
    bool showOutputs = false;
    bool help = false;
    // Test hooks (hidden, not carried across a reset).
    uint64_t stallAtUs = 0;  // 0: never
    uint64_t resetAtUs = 0;  // 0: never
    int64_t powerCutAfterPages = -1;  // -1: never
};
extern AppSettings g_app;

enum AppOptionFlags : unsigned {
    APP_OPTION_HIDDEN = 1u,       // left out of the usage text
    APP_OPTION_NOT_CARRIED = 2u,  // dropped when the unit restarts after a reset
};

// One option. `arg` names its value ("DIR") or is nullptr for a flag. `apply`
// gets the value (nullptr for a flag); on a bad value it sets *error and returns
// false.
struct AppOption {
    const char *name;
    const char *arg;
    const char *help;
    bool (*apply)(const char *value, std::string *error);
    unsigned flags;
};

const AppOption *app_options(size_t *count);
const AppOption *app_find_option(const char *name);
std::string app_usage(void);

// Parses a time in seconds ("3600", "2.5") into microseconds; false when it is
// not a positive number.
bool app_parse_seconds(const char *text, uint64_t *us);
