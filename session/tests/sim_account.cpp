// Prints the drive simulator's own account of each lap as JSON, for the session
// analysis tests: what the unit's lap timer must measure on a run of
// `twp --gps SETTING` with the factory track radius.
//
//     session_sim_account SETTING
//
// {"period_s": P, "laps": [{"start_s": S, "time_s": T, "sectors_s": [..]}, ...]}
#include <stdio.h>

#include <string>
#include <vector>

#include "gps_sim.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: session_sim_account SETTING\n");
        return 2;
    }
    gpsboard::GpsSimOptions options;
    std::string error;
    if (!gpsboard::gpssim_parse(argv[1], &options, &error)) {
        fprintf(stderr, "session_sim_account: %s\n", error.c_str());
        return 2;
    }
    // The factory track radius: 0.0001 degrees of latitude.
    const std::vector<gpsboard::SimLapTiming> laps =
        gpsboard::gpssim_lap_timing(options, gpsboard::gpssim_target_radius_m(0.0001));
    printf("{\"period_s\": %.6f, \"laps\": [", 1.0 / options.rateHz);
    for (size_t i = 0; i < laps.size(); ++i) {
        printf("%s{\"start_s\": %.6f, \"time_s\": %.6f, \"sectors_s\": [", i ? ", " : "",
               laps[i].startUs / 1e6, laps[i].lap_ms() / 1000.0);
        for (size_t s = 0; s <= laps[i].sectorUs.size(); ++s) {
            printf("%s%.6f", s ? ", " : "", laps[i].sector_ms(s) / 1000.0);
        }
        printf("]}");
    }
    printf("]}\n");
    return 0;
}
