// The GPS module at the far end of the GPS USART (USART 1), for the front end's
// --gps and --gps-loop options.
//
//   --gps FILE       replays a recorded file at its own pace (gps_replay.h), each
//                    cycle as the unit's own module would send it; --gps-loop
//                    repeats it; --gps-verbatim sends its lines as they stand
//                    (and says on stderr, once, when that can give no fix)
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
// The bundled circuit (default_circuit.h) is stored by the front end
// (app/default_circuit_store.h) at the first set-up of the port, through
// gps_board_on_first_setup.
#pragma once

#include <stdint.h>

#include <string>

// --gps: "none", "sim[:OPTIONS]", a file or a serial device. False with *error
// set.
bool gps_board_set_source(const char *setting, std::string *error);
// --gps-loop: repeat a replayed file (given before or after --gps). Always true.
bool gps_board_set_loop(std::string *error);

// --gps-verbatim: send a replayed file's lines as they stand. Always true.
bool gps_board_set_verbatim(std::string *error);

// Connects the far end and schedules the first cycle; call after
// kernel_host_configure and before kernel_host_boot, with the unit time of boot.
void gps_board_arm(uint64_t startUs);

// `step` runs once, when the firmware first sets up the GPS port after
// gps_board_arm (by then it has prepared its stores at start-up); nullptr for
// none. Set it before gps_board_arm.
void gps_board_on_first_setup(void (*step)(void));

// The drive simulator's vehicle at unit time `unitUs` (--gps sim): acceleration
// along the path (m/s^2, braking negative), lateral acceleration (m/s^2, v^2/r
// in the corners, positive to the left: the circuit is driven anticlockwise) and
// yaw rate (degrees per second, positive turning left). False without the
// simulator. Calls should come in rising unit time (an earlier one replays the
// drive from the grid). The motion is the same for every unit time of the
// drive's step; `sameUntilUs` (when given) gets the first time past it.
bool gps_board_motion(uint64_t unitUs, double *longitudinal, double *lateral, double *yawRate,
                      uint64_t *sameUntilUs = nullptr);

// The simulator's car at unit time `us`, from the same motion as
// gps_board_motion (rising times): speed in km/h and acceleration along the
// path in m/s^2. False without --gps sim.
bool gps_board_vehicle(uint64_t us, double *speedKmh, double *accelMps2);

// The GPS port's part of a run of the whole unit: the --gps, --gps-loop and
// --gps-verbatim options, arming the source at every boot (gps_board_arm), and
// the drive simulator's car as the vehicle that carries the unit
// (board_vehicle). Once is enough; again does nothing.
void gps_board_register(void);
