// What the whole-unit benchmarks share: they run twp as a child process in fast
// mode and give unit seconds per wall second and per second of the unit's own
// processor time (which a loaded machine distorts less).
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "unit_support.h"

inline double wall_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Processor time (user and system) of the children waited for so far.
inline double children_cpu_seconds() {
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One run of the unit on `dataDir`; its wall time is added to `wall`. False, with
// the benchmark skipped, when twp failed.
inline bool timed_unit_run(benchmark::State &state, const std::vector<std::string> &args,
                           const std::string &dataDir, double *wall) {
    const double start = wall_seconds();
    const twp_unit::UnitResult run = twp_unit::run_unit(args, dataDir, "", 600);
    *wall += wall_seconds() - start;
    if (run.exitCode != 0) {
        state.SkipWithError(("twp failed: " + run.err).c_str());
        return false;
    }
    return true;
}

// The rate counters of `unitSeconds` of unit time run in `wall` seconds, the
// children's processor time counted from `cpuBefore`.
inline void set_unit_rates(benchmark::State &state, double unitSeconds, double wall,
                           double cpuBefore) {
    state.counters["unit_s_per_wall_s"] = unitSeconds / wall;
    state.counters["unit_s_per_cpu_s"] = unitSeconds / (children_cpu_seconds() - cpuBefore);
}

// Whole-unit runs are repeated five times and reported by their median, lowest
// and highest figure: on a shared machine one run alone can be a fifth off.
inline void unit_repeated(benchmark::internal::Benchmark *b) {
    b->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min",
                            [](const std::vector<double> &v) {
                                return *std::min_element(v.begin(), v.end());
                            })
        ->ComputeStatistics("max", [](const std::vector<double> &v) {
            return *std::max_element(v.begin(), v.end());
        });
}
