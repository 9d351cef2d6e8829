// Prints the drive simulator's own account of each lap as JSON, for the session
// analysis tests: what the unit's lap timer must measure on a run of
// `twp --gps SETTING` with the factory track radius, and what the car did.
//
//     session_sim_account SETTING
//
// {"period_s": P, "radius_m": R,
//  "g": {"accelerating_g": A, "braking_g": B, "lateral_g": L}, (the session's extremes)
//  "laps": [{"start_s": S, "time_s": T, "sectors_s": [..],
//            "corners": [{"entry_m", "exit_m", "min_kmh", "approach_top_kmh",
//                         "braking_m"}, ..],
//            "straights": [{"top_kmh"}, ..]}, ...]}
//
// Distances are along the path from where the lap timer starts the lap (its
// target radius before the start/finish line). Corners are listed only when the
// car slows for them; the straights run up to each corner's middle and from the
// last corner's middle to the lap's end.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "default_circuit.h"
#include "gps_sim.h"

namespace {

constexpr double kGravity = 9.80665;

struct Step {
    double s, kmh;
    bool corner;
};

// The steps of the run within [from, to) of path distance.
std::vector<Step> steps_between(const gpsboard::GpsSimOptions &options, double from, double to) {
    gpsboard::SimMotion motion(options);
    std::vector<Step> out;
    uint64_t guard = 0;
    while (motion.distance() < to && guard++ < 4000000000ull / gpsboard::SimMotion::kStepUs) {
        motion.step();
        if (motion.distance() >= from && motion.distance() < to) {
            out.push_back({motion.distance() - from, motion.speed() * 3.6,
                           gpsboard::circuit_pose(motion.distance()).inCorner});
        }
        if (motion.speed() == 0 && motion.time_us() > uint64_t(options.goS * 1e6) + 1000000) {
            break;  // parked
        }
    }
    return out;
}

void print_lap_motion(const std::vector<Step> &steps, bool slowCorners) {
    printf(", \"corners\": [");
    std::vector<double> middles;
    size_t approachFrom = 0;
    int n = 0;
    for (size_t i = 0; i < steps.size();) {
        if (!steps[i].corner) {
            ++i;
            continue;
        }
        size_t j = i;
        double vmin = steps[i].kmh;
        while (j < steps.size() && steps[j].corner) {
            vmin = std::min(vmin, steps[j].kmh);
            ++j;
        }
        // The braking point: back from the entry while the speed still falls.
        size_t b = i;
        while (b > approachFrom && steps[b - 1].kmh > steps[b].kmh) {
            --b;
        }
        double top = 0;
        for (size_t k = approachFrom; k < i; ++k) {
            top = std::max(top, steps[k].kmh);
        }
        const double entry = steps[i].s, exit = steps[j - 1].s;
        if (slowCorners) {
            printf("%s{\"entry_m\": %.3f, \"exit_m\": %.3f, \"min_kmh\": %.3f, \"approach_top_kmh\": %.3f, "
                   "\"braking_m\": %.3f}",
                   n++ ? ", " : "", entry, exit, vmin, top, steps[b].s);
            middles.push_back((entry + exit) / 2);
        }
        approachFrom = j;
        i = j;
    }
    printf("], \"straights\": [");
    middles.push_back(steps.empty() ? 0 : steps.back().s + 1);
    double from = -1;
    for (size_t m = 0; m < middles.size(); ++m) {
        double top = 0;
        for (const Step &st : steps) {
            if (st.s > from && st.s <= middles[m]) {
                top = std::max(top, st.kmh);
            }
        }
        printf("%s{\"top_kmh\": %.3f}", m ? ", " : "", top);
        from = middles[m];
    }
    printf("]");
}

}  // namespace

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
    const double radius = gpsboard::gpssim_target_radius_m(0.0001);
    const std::vector<gpsboard::SimLapTiming> laps = gpsboard::gpssim_lap_timing(options, radius);
    const double vStraight = options.speedKmh / 3.6;
    const double vCorner = std::min(vStraight, (options.cornerKmh > 0 ? options.cornerKmh : options.speedKmh) / 3.6);
    const bool slowCorners = vCorner < vStraight;
    printf("{\"period_s\": %.6f, \"radius_m\": %.3f, \"g\": {\"accelerating_g\": %.4f, \"braking_g\": %.4f, "
           "\"lateral_g\": %.4f}, \"laps\": [",
           1.0 / options.rateHz, radius, options.accel / kGravity, options.brake / kGravity,
           vCorner * vCorner / gpsboard::kCircuitCornerRadius / kGravity);
    const double length = gpsboard::circuit_length();
    for (size_t i = 0; i < laps.size(); ++i) {
        printf("%s{\"start_s\": %.6f, \"time_s\": %.6f, \"sectors_s\": [", i ? ", " : "",
               laps[i].startUs / 1e6, laps[i].lap_ms() / 1000.0);
        for (size_t s = 0; s <= laps[i].sectorUs.size(); ++s) {
            printf("%s%.6f", s ? ", " : "", laps[i].sector_ms(s) / 1000.0);
        }
        printf("]");
        const double from = double(i) * length - radius;
        print_lap_motion(steps_between(options, from, from + length), slowCorners);
        printf("}");
    }
    printf("]}\n");
    return 0;
}
