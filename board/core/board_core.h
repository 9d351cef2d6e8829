// Shared configuration of the host board: the data directory, the reset cause,
// the arguments carried across a reset, and the hooks run when a run ends.
//
// A reset of the unit (cpu_reset or the watchdog) ends the kernel run; the front
// end then syncs the devices (board_run_stop_hooks) and re-executes its own
// binary with the same options, followed by the marker "--resumed" and hidden
// options of the form "--name=value". Board devices that must survive a reset
// keep their descriptors open across exec and register a hidden option that
// tells the next process where to find them:
//
//     board_keep_fd_across_exec(fd);
//     board_add_exec_arg("--usb-fd=5");
//     ...  after the reset: const char *fd = board_hidden_option("usb-fd");
//
// Hidden options received at start are carried on to the next reset unless a
// device registers the same name again with a new value.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Why the unit started. Power-on is a plain start of the front end.
enum BoardResetCause {
    BOARD_RESET_POWER_ON = 0,
    BOARD_RESET_SOFTWARE = 1,  // cpu_reset
    BOARD_RESET_WATCHDOG = 2,
};

// The directory that holds the flash image and the SD card directory.
void board_set_data_dir(const char *dir);
const char *board_data_dir(void);
// `name` inside the data directory ("flash.bin", "sdcard").
std::string board_data_path(const char *name);

void board_set_reset_cause(BoardResetCause cause);
BoardResetCause board_reset_cause(void);
const char *board_reset_cause_name(BoardResetCause cause);
// Parses a name given by board_reset_cause_name; false when unknown.
bool board_parse_reset_cause(const char *name, BoardResetCause *cause);

// A fault of the host process (a fatal signal: SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) stands for a processor fault on the unit, whose handler waits for the
// watchdog: the next start in the same data directory is a watchdog reset.
// board_record_faults installs handlers that leave a mark in the data directory
// ("fault.mark") and let the signal end the process as before;
// board_take_fault_mark removes the mark and returns its signal, 0 when there
// was none.
void board_record_faults(void);
int board_take_fault_mark(void);

// Hidden options: "--name=value". board_add_exec_arg returns false (and keeps
// nothing) when `arg` does not have that form.
bool board_add_exec_arg(const char *arg);
// Records a hidden option received at start (the front end does this).
void board_set_hidden_option(const char *name, const char *value);
// The value of a hidden option, or nullptr when it was not given.
const char *board_hidden_option(const char *name);
// Every hidden option to pass on, as "--name=value", in the order first seen.
std::vector<std::string> board_exec_args(void);
void board_clear_hidden_options(void);

// Clears FD_CLOEXEC so the descriptor stays open in the re-executed unit.
// Returns 0, or -1 when the descriptor is not open.
int board_keep_fd_across_exec(int fd);

// Functions run, in registration order, after the kernel is configured and
// before the firmware boots, with the unit time of boot: devices schedule their
// first interrupt events here. Registering the same function twice keeps one.
typedef void (*BoardBootHook)(uint64_t startUs);
void board_add_boot_hook(BoardBootHook hook);
void board_run_boot_hooks(uint64_t startUs);

// Functions run, in registration order, when a run ends (before exit or a
// reset): devices flush what must survive. Registering the same function twice
// keeps one entry.
typedef void (*BoardStopHook)(void);
void board_add_stop_hook(BoardStopHook hook);
void board_run_stop_hooks(void);

// Functions run, in registration order, when the power fails and the process
// ends at once (the flash model's test power cut): devices put on the host what
// had already reached their medium. Registering the same function twice keeps one.
void board_add_power_loss_hook(BoardStopHook hook);
void board_run_power_loss_hooks(void);

// Symbolic links a device made for host programs (a pseudo-terminal's LINK):
// removed when the unit stops for good, if they still point where the device
// made them point. A reset keeps them (the restarted unit links them again).
void board_remove_link_at_exit(const char *link, const char *target);
void board_remove_links(void);

// A unit time as the front end and the models report it: "12.345 s".
std::string board_time_text(uint64_t us);
