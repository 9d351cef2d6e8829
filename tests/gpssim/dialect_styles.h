// Small recordings in the styles of common receivers, made from the drive
// simulator's cycles (which are in the unit's own module dialect): other
// talkers, sentence orders, time decimals, fix types, no VTG, speed only in
// km/h.
#pragma once

#include <string>
#include <vector>

struct ReceiverStyle {
    const char *name;
    const char *talker;                // of GGA, RMC, VTG, GSA and GLL
    std::vector<std::string> order;    // sentence types of one cycle, in order
    int decimals;                      // of the time fields
    int rate;                          // Hz
    const char *fix;                   // GGA indicator of a fix ("1" .. "5"); nullptr: as given
    bool kmhOnly;                      // speed only in VTG's km/h field
    const char *why;                   // what nmea_verbatim_problem says, nullptr: a fix
};

const std::vector<ReceiverStyle> &receiver_styles();

// One cycle of the unit's module dialect in `style`.
std::string restyle(const ReceiverStyle &style, const std::string &moduleCycle);

// Cycle k (from 0) of the unit's module dialect as sent by a GPS-talker
// receiver that rotates its sentence types from second to second, with NMEA
// 2.1 fields (no mode letters) and differential fixes: RMC; GLL and VTG; RMC;
// GGA and ZDA.
std::string rotating_receiver(const std::string &moduleCycle, uint64_t k);
