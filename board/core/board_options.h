// What the host board's models add to a run of the whole unit: their
// command-line options, the checks made once every option is read, and the
// vehicle one model drives and others feel. Each model registers its own from
// its own file (its *_board_register function, which the front end calls); the
// front end parses the options with its own and lists them in its usage text.
// Boot hooks and scenario kinds are registered the same way (board_core.h,
// scenario.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Sets what the option sets from its value (nullptr for a flag). On a bad value
// it sets *error to a line for the user and returns false.
typedef bool (*BoardOptionApply)(const char *value, std::string *error);

// One form an option's value may take, and what it means: {"sim[:OPTIONS]",
// "the drive simulator ..."}. A form with its own `apply` takes the values whose
// first word (up to ':') is the form's first word (up to '[' or ':').
struct BoardOptionValue {
    std::string form;
    std::string help;
    BoardOptionApply apply = nullptr;
};

struct BoardOption {
    std::string name;  // "--gps"
    std::string arg;   // what the value looks like ("FILE|sim[:OPTIONS]"); empty for a flag
    std::string help;  // what the option does, in words
    BoardOptionApply apply = nullptr;
    std::vector<BoardOptionValue> values;  // listed under the option in the usage text
    std::vector<BoardOptionApply> alsoApply = {};  // board_add_option_apply
    bool report = false;  // what the run shows rather than the unit's surroundings
};

// Adds an option; false (nothing added) when the name is taken or empty.
bool board_add_option(const BoardOption &option);

// Adds a form to an option already added, and "|FORM" to its `arg`: a device
// plugged on another model's port offers itself there (the telemetry port's
// modem). False when there is no such option.
bool board_add_option_value(const char *name, const BoardOptionValue &value);

// Adds an apply to an option already added, run after the option's own: a flag
// that several models act on (--show-outputs: the digital and the PWM outputs).
// False when there is no such option.
bool board_add_option_apply(const char *name, BoardOptionApply apply);

// Every option added, in the order added; the option called `name`, or nullptr.
const std::vector<BoardOption> &board_options(void);
const BoardOption *board_find_option(const char *name);

// Applies `value` to `option`: through the form whose first word it has, when
// that form has an apply of its own, else through the option's.
bool board_apply_option(const BoardOption &option, const char *value, std::string *error);

// Checks made once every option is read (options that contradict each other);
// each returns false with *error set to refuse the run. Run in the order added.
typedef bool (*BoardOptionsCheck)(std::string *error);
void board_add_options_check(BoardOptionsCheck check);
bool board_check_options(std::string *error);

// The vehicle that carries the unit, given by the model that drives it (the
// drive simulator at the GPS port) to the models that feel it (the
// accelerometer, the engine control unit). Each call returns false when the
// vehicle has nothing to say at that unit time.
struct BoardVehicle {
    // Acceleration along and across the car (m/s^2) and yaw rate (deg/s), the
    // same until *sameUntilUs.
    bool (*motion)(uint64_t unitUs, double *longitudinal, double *lateral, double *yawRate,
                   uint64_t *sameUntilUs);
    // Speed (km/h) and acceleration along the car (m/s^2).
    bool (*speed)(uint64_t unitUs, double *speedKmh, double *accelMps2);
};
void board_set_vehicle(const BoardVehicle *vehicle);
// The vehicle set, or nullptr.
const BoardVehicle *board_vehicle(void);
