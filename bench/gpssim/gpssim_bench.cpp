// How fast the drive simulator makes its sentences, and how many seconds of unit
// time the whole unit runs per wall-clock second in fast mode with the default
// scenario (the simulator on the bundled circuit, logging to the SD card).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>

#include "gps_sim.h"
#include "unit_support.h"

using namespace gpsboard;

namespace {

void BM_SimCycles(benchmark::State &state) {
    GpsSimOptions o;
    o.laps = 0;
    o.noiseM = state.range(0);
    GpsSim sim(o);
    uint64_t k = 1;
    size_t bytes = 0;
    for (auto _ : state) {
        bytes += sim.cycle(k++).size();
    }
    state.SetItemsProcessed(int64_t(k - 1));
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_SimCycles)->Arg(0)->Arg(2);

double wall_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Unit seconds per wall second: `twp --clock fast --for N --gps sim` with logging
// started at 0.5 s, on a fresh data directory each time.
void BM_UnitFastDefaultScenario(benchmark::State &state) {
    const int unitSeconds = int(state.range(0));
    double wall = 0;
    int runs = 0;
    for (auto _ : state) {
        twp_unit::TempDir dir;
        const std::string scenario = dir.path() + "/log.scenario";
        {
            std::ofstream s(scenario);
            s << "0.5 usb {\"log\":1}\n";
        }
        const double start = wall_seconds();
        const twp_unit::UnitResult run =
            twp_unit::run_unit({"--clock", "fast", "--for", std::to_string(unitSeconds), "--gps",
                                "sim:laps=0", "--scenario", scenario},
                               dir.path() + "/data", "", 600);
        wall += wall_seconds() - start;
        runs++;
        if (run.exitCode != 0) {
            state.SkipWithError(("twp failed: " + run.err).c_str());
            return;
        }
    }
    state.counters["unit_s_per_wall_s"] = runs * unitSeconds / wall;
}
BENCHMARK(BM_UnitFastDefaultScenario)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // The unit from this build, unless TWP_BIN_DIR names another.
    setenv("TWP_BIN_DIR", TWP_BUILD_DIR, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
