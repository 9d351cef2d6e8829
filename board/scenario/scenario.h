// Scenarios: a text file of timed changes to the unit's surroundings, applied in
// unit time, so a run (or a test) can say "the battery sags to 11.2 V at 30 s"
// deterministically.
//
// Format, one entry per line:
//
//     # a comment; blank lines are ignored
//     TIME KIND ARGUMENTS
//     0      analog 7=12.6
//     1.5    analog 0=2.5
//
// TIME is the unit time in seconds since power-on (a decimal number, 0 or more);
// entries run in time order, entries with equal times in file order. KIND names
// one of the registered kinds; the rest of the line (after one run of blanks) is
// its ARGUMENTS, checked when the file is loaded.
//
// Kinds:
//     analog N=VOLTS    sets the voltage at analog input N (0..7)
//     pulse N=HZ        a pulse train of HZ on timer input N (0..2); 0 removes it
//     accel X=G Y=G Z=G YAW=DEG/S
//                       the accelerometer's static values (any of them; at rest
//                       Z=1); the drive simulator's motion adds to them
//     gpio N=0|1        the level outside on digital port N (0..2) as an input
//     button press|release
//                       the push button held down or let go
//     usb TEXT          the host writes TEXT and a carriage return to the USB port
//                       (an event: "60 usb {"log":0}")
//     can ID#DATA       a node puts the frame on the CAN bus (an event:
//                       "2 can 7E8#03410D42"); see board/can
//     obd SETTINGS      changes the engine control unit ("10 obd 0x0C=3000,delay=5")
//
// Adding a kind: a row in the kind table of scenario.cpp, or scenario_add_kind()
// from the module that owns the device, before the file is loaded. A kind says
// whether it describes state (replayed when the unit restarts after a reset, so
// the surroundings are as they were) or an event (not repeated after a reset).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

// What an entry does when its time comes. Runs in interrupt context.
typedef std::function<void(void)> ScenarioAction;

// Checks `args` and makes the entry's action; on bad arguments sets *error and
// returns false.
typedef bool (*ScenarioParseFn)(const std::string &args, ScenarioAction *action,
                                std::string *error);

enum ScenarioKindType {
    SCENARIO_STATE,  // replayed at once after a reset when its time has passed
    SCENARIO_EVENT,  // happens once; not repeated after a reset
};

// Registers a kind; false when the name is taken.
bool scenario_add_kind(const char *name, ScenarioKindType type, ScenarioParseFn parse);

// Loads a scenario (replacing any loaded before). On a bad line sets *error to
// "FILE:LINE: reason" and returns false; what was loaded before stays.
bool scenario_load_file(const char *path, std::string *error);
bool scenario_load_text(const std::string &text, const char *name, std::string *error);

// Number of entries loaded, and of those of one kind.
size_t scenario_entry_count(void);
size_t scenario_kind_count(const char *kind);

// Arms the loaded entries in the configured kernel (call after
// kernel_host_configure, before kernel_host_boot): state entries due before
// `startUs` run at once, in order; events before it are skipped; the rest are
// scheduled at their times.
void scenario_arm(uint64_t startUs);

// Forgets the loaded entries.
void scenario_clear(void);
