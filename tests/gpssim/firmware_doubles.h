// Stand-ins for what the GPS receiver and the lap timer call outside their own
// modules: the tick clock, critical sections, the log, the LEDs, the working
// configuration, the flash region of the track database and the heap. And a GPS
// port that returns the bytes given to it line by line.
#pragma once

#include <stdint.h>

#include <string>

#include "loggerConfig.h"
#include "serial.h"
#include "tracks.h"

namespace doubles {

extern uint32_t ticks;
extern LoggerConfig config;
extern Tracks tracks;
extern std::string log;

// A fresh unit: tick 0, empty log, the factory track settings (radius 0.0001
// degrees, auto-detection on, lap channels at 10 Hz), an empty database.
void reset();

// The GPS port.
void gps_input(const std::string &bytes);
size_t gps_input_left();
Serial *gps_serial();

}  // namespace doubles
