// What sits at the far end of the GPS USART (`--gps`):
//   none            a silent line (default)
//   sim[:OPTIONS]   the drive simulator (gps_sim.h)
//   FILE            NMEA sentences replayed from a file, paced by their own UTC
//                   times (GGA/RMC time field; the other sentences follow the
//                   one before them at once) and crossing the line at its rate;
//                   `--gps-loop` starts it again at the end
//   DEVICE          a real receiver on a host serial device, at 38400 baud
#pragma once

#include <string>

bool gps_board_set_source(const char *spec, std::string *error);
bool gps_board_set_loop(std::string *error);
