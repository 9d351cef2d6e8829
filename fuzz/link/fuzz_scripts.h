// The generated-script surface of the unit fuzz target. The input is read as a
// program for a small generator: each byte picks a fragment of Lua (coroutines,
// the debug library, metatables, library functions passed as arguments, library
// loops over large data, environments), a block to open (a pcall'd function,
// onTick, a coroutine body, a loop) or the end of the innermost one; the bytes
// after some fragments pick their numbers, functions and values. What comes out
// always compiles, so the runs exercise the interpreter and not its parser.
//
// While the script runs, the USB host sends a heartbeat every 200 ms of unit
// time; the unit must answer each within 100 ms, whatever the script does (the
// oracle for a script that starves the other tasks).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// The script the generator makes of `data`, at most `limit` characters.
std::string fuzz_script_text(const uint8_t *data, size_t size, size_t limit);
// Schedules the heartbeats and their checks (after the kernel is configured).
void fuzz_script_arm(void);
// True while heartbeats are still to be sent or checked.
bool fuzz_script_busy(void);
// Empty when every heartbeat was answered in time, else what was missed.
const std::string &fuzz_script_starved(void);
// What the unit sent on the USB port while the heartbeats were checked (the
// checks take it; the rest of the run's output follows it).
const std::string &fuzz_script_usb_output(void);
