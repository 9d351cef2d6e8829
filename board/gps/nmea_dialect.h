// Recordings from other receivers, as the unit's own module would have sent them.
//
// The unit's module sends, once per output cycle, GGA, RMC and VTG from the GPS
// talker ("$GP"), with three-decimal times, in that order. Receivers differ:
// combined-constellation talkers ("$GN", "$GL", "$GA", "$GB"), no VTG, two
// decimals or none in their times, GNS or GLL instead of GGA or RMC, RTK and
// other fix types, and other sentence orders. `ModuleDialect` rewrites one
// cycle of any of them (the sentences that share one UTC time) into the
// module's three sentences, keeping the recording's own position text, speed,
// course, altitude, satellites and HDOP exactly; the date comes from the
// cycle's RMC or ZDA, else from the latest date seen in an earlier cycle.
//
// Fix types, GGA's indicator: 1 (GPS) and 2 (differential) stay; 3 (PPS), 4
// (RTK fixed) and 5 (RTK float) become 2, the module's best; 6 (dead reckoning)
// stays 6, which the unit counts as no fix; 0, 7 (manual) and 8 (simulator)
// become 0. Without a GGA the quality comes from GNS's mode letters; without
// either, the cycle is a fix when RMC's or GLL's status is A and neither a
// mode letter (N, E, M, S) nor a GSA (mode 1) says otherwise, of the fix type
// of the latest GGA or GNS (a receiver that sends GGA only every few seconds),
// else of the mode letter (D: 2), else 1.
//
// What a cycle lacks goes out empty, as the module sends a field it has no
// value for, never as 0: satellites, HDOP and altitude without a GGA or GNS,
// speed without an RMC or a VTG that has one. The unit's receiver keeps the
// last fix's value for an empty field.
//
// `nmea_verbatim_problem` tells why a recording, sent as it stands, would give
// the unit no fix at all, in a sentence for the user (empty when some cycle of
// it would make a fix).
#pragma once

#include <string>
#include <vector>

namespace gpsboard {

class ModuleDialect {
  public:
    // The module's sentences for one cycle ("...\r\n" lines in, the same out);
    // empty when the cycle holds no time.
    std::string convert_cycle(const std::string &cycle);

  private:
    std::string date_;  // ddmmyy of the latest dated cycle
    int fixType_ = 0;   // the quality of the latest cycle with a GGA or GNS
};

std::string nmea_verbatim_problem(const std::vector<std::string> &cycles);

}  // namespace gpsboard
