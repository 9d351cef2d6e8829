// An orderly power-down for the ways a person stops the unit on the host:
// Ctrl-C, SIGTERM and the end of --for.
//
// The real unit has no shutdown: it stops when its power goes. On the host a
// stop while logging would cut the last line of the log file, so the front end
// first does what a driver does before switching off: when the SD card has a
// file open (the unit is logging), it presses the logging button, lets the unit
// stop logging and close the file, and only then ends the run. Without an open
// file the run ends at once, as before. A second signal, or a unit that has not
// closed its file within kPowerDownLimitUs of unit time, ends the run as it is.
// A hard kill (SIGKILL) keeps the power-loss behaviour.
#pragma once

#include <stdint.h>

constexpr uint64_t kPowerDownPressUs = 100000;   // how long the button is held
constexpr uint64_t kPowerDownPollUs = 10000;     // how often the card is looked at
constexpr uint64_t kPowerDownLimitUs = 5000000;  // the longest wait for the file

// Before boot, on the kernel's thread: the poller that takes a request, and
// when `atUs` is not 0, the power-down at that unit time (the end of --for).
void power_down_arm(uint64_t atUs);

// From any thread (the signal thread): the first call asks for the power-down,
// a later one ends the run at once.
void power_down_request(void);
