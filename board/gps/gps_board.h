// The GPS module at the far end of the GPS USART (USART 1), for the front end's
// --gps and --gps-loop options.
//
//   --gps FILE       replays the NMEA sentences of a recorded file at their own
//                    pace (gps_replay.h); --gps-loop repeats it
//   --gps DEVICE     a real receiver on a host serial device (a character device,
//                    set to 38400 baud 8N1 raw), read by a host thread; meant for
//                    --clock realtime
//   --gps sim[:...]  the drive simulator on the bundled circuit (gps_sim.h)
//   --gps none, or no --gps: the port stays silent
//
// Cycles of the file and the simulator are put on the wire at their unit times
// by kernel events; the USART model carries the bytes at the line rate, so a
// fast run is deterministic. The module sends at 38400 baud 8N1: when the
// firmware sets the GPS port otherwise, what arrives is garbage. Both are functions of unit time:
// after a reset of the unit they carry on where unit time is.
//
// The bundled circuit (default_circuit.h): when the data directory is fresh (its
// track database region still erased when the unit starts), the circuit is
// stored as track 0 of the database through the host's upload path: when the
// firmware first sets up the GPS port, after it has prepared the track database
// at start-up, the request {"addTrackDb":{"mode":2,"index":0,"track":{...}}} is
// handed to the API dispatcher, and its reply is checked and not sent anywhere.
// With the factory configuration (auto-detection on) the lap timer then finds
// the circuit as soon as the simulator's car is within 1000 m of the line.
#pragma once

#include <stdint.h>

#include <string>

// --gps: "none", "sim[:OPTIONS]", a file or a serial device. False with *error
// set.
bool gps_board_set_source(const char *setting, std::string *error);
// --gps-loop: repeat a replayed file (given before or after --gps). Always true.
bool gps_board_set_loop(std::string *error);

// Connects the far end and schedules the first cycle; call after
// kernel_host_configure and before kernel_host_boot, with the unit time of boot.
void gps_board_arm(uint64_t startUs);

// For tests: the upload request was handed to the dispatcher in this process,
// and its reply.
bool gps_board_default_circuit_stored(void);
const std::string &gps_board_default_circuit_reply(void);
