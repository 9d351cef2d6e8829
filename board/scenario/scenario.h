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
// Kinds come from the board's models, each registering its own from its own
// file (scenario_add_kind in its *_board_register):
//     analog N=VOLTS    the analog inputs (board/adc)
//     pulse N=HZ        the timer inputs (board/timer)
//     accel X=G Y=G Z=G YAW=DEG/S
//                       the accelerometer (board/imu)
//     gpio N=0|1, button press|release
//                       the digital ports and the push button (board/gpio)
//     usb TEXT          the host writes TEXT and a carriage return to the USB
//                       port (board/usb)
//     can ID#DATA, obd SETTINGS
//                       the CAN bus and the engine control unit (board/can)
//
// A kind says whether it describes state (replayed when the unit restarts after
// a reset, so the surroundings are as they were) or an event (not repeated after
// a reset).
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

// The scenario's part of a run of the whole unit: the --scenario option, and
// arming the loaded entries at every boot. Once is enough; again does nothing.
void scenario_board_register(void);
