// The front end's command-line options: its own (one table in app_options.cpp)
// and those the board's models register (board_options.h). The usage text is
// generated from both, within 80 columns.
#pragma once

#include <stdint.h>

#include <string>

#include "board_options.h"
#include "kernel_host.h"

// What the front end's own options set.
struct AppSettings {
    std::string dataDir = "./twp-data";
    KernelClockMode clock = KERNEL_CLOCK_REALTIME;
    uint64_t forUs = 0;  // 0: run until stopped
    bool logStderr = false;
    bool heapReport = false;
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

// One of the front end's own options. `arg` names its value ("DIR") or is
// nullptr for a flag. `apply` gets the value (nullptr for a flag); on a bad value
// it sets *error and returns false.
struct AppOption {
    const char *name;
    const char *arg;
    const char *help;
    bool (*apply)(const char *value, std::string *error);
    unsigned flags;
};

// An option of the command line: the front end's own or a board model's.
struct AppOptionRef {
    const AppOption *own = nullptr;
    const BoardOption *board = nullptr;

    explicit operator bool() const { return own != nullptr || board != nullptr; }
    bool takes_value() const;
    const char *arg() const;
    bool carried() const;  // passed on when the unit restarts after a reset
    bool apply(const char *value, std::string *error) const;
};

// Calls each board model's register function, once: their options, boot hooks
// and scenario kinds (the list of models is in app_options.cpp).
void app_register_board(void);

AppOptionRef app_find_option(const char *name);
std::string app_usage(void);

// Parses a time in seconds ("3600", "2.5") into microseconds; false when it is
// not a positive number.
bool app_parse_seconds(const char *text, uint64_t *us);
