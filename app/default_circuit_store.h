// The bundled circuit (board/gps/default_circuit.h) for a fresh data directory.
//
// When the track database region of the flash image is still erased as the unit
// starts (or an earlier such start was cut short before the upload was
// acknowledged: DATA/circuit.pending, made before anything is written and
// removed after the acknowledgement, says so), the circuit is stored as track 0
// of the database through the host's upload path: when the firmware first sets
// up the GPS port, after it has prepared the track database at start-up, the
// request
// {"addTrackDb":{"mode":2,"index":0,"track":{...}}} is handed to the API
// dispatcher, and its reply is checked and not sent anywhere. With the factory
// configuration (auto-detection on) the lap timer then finds the circuit as soon
// as the simulator's car is within 1000 m of the line.
//
// This is the front end's doing, not the GPS model's: a device model meets the
// firmware only at its device operations.
#pragma once

#include <string>

// Decides from the flash image whether the circuit is due and, if so, has the
// GPS model run the upload at the port's first set-up. Call before gps_board_arm.
void default_circuit_store_arm(void);

// For tests: the upload request was handed to the dispatcher in this process,
// and its reply.
bool default_circuit_stored(void);
const std::string &default_circuit_reply(void);
