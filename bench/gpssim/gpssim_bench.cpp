// How fast the drive simulator makes its sentences, how many seconds of unit
// time the whole unit runs per wall-clock second (and per second of its own
// processor time) in fast mode with the default scenario (the simulator on the
// bundled circuit, logging to the SD card), and how much of a core it takes in
// real time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>

#include "gps_sim.h"
#include "unit_bench.h"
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

// Unit seconds per wall second: `twp --clock fast --for N --gps sim:laps=0` with
// logging started at 0.5 s, on a fresh data directory each time; and per second
// of the unit's own processor time, which a loaded machine does not distort.
void BM_UnitFastDefaultScenario(benchmark::State &state) {
    const int unitSeconds = int(state.range(0));
    double wall = 0;
    const double cpuBefore = children_cpu_seconds();
    int runs = 0;
    for (auto _ : state) {
        twp_unit::TempDir dir;
        const std::string scenario = dir.path() + "/log.scenario";
        {
            std::ofstream s(scenario);
            s << "0.5 usb {\"log\":1}\n";
        }
        runs++;
        if (!timed_unit_run(state,
                            {"--clock", "fast", "--for", std::to_string(unitSeconds), "--gps",
                             "sim:laps=0", "--scenario", scenario},
                            dir.path() + "/data", &wall)) {
            return;
        }
    }
    set_unit_rates(state, runs * unitSeconds, wall, cpuBefore);
}
BENCHMARK(BM_UnitFastDefaultScenario)
    ->Arg(60)
    ->Arg(600)
    ->Arg(3600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(unit_repeated);

// Share of one core the unit takes in real time for 10 s, idle (arg 0) or with
// the drive simulator (arg 1): the unit's processor time over the wall time.
void BM_UnitRealTimeCore(benchmark::State &state) {
    const bool withSim = state.range(0) != 0;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        twp_unit::TempDir dir;
        std::vector<std::string> args = {"--usb", "none", "--for", "10"};
        if (withSim) {
            args.insert(args.end(), {"--gps", "sim:laps=0"});
        }
        const double cpuBefore = children_cpu_seconds();
        const double start = wall_seconds();
        const twp_unit::UnitResult run = twp_unit::run_unit(args, dir.path() + "/data", "", 60);
        wall += wall_seconds() - start;
        cpu += children_cpu_seconds() - cpuBefore;
        if (run.exitCode != 0) {
            state.SkipWithError(("twp failed: " + run.err).c_str());
            return;
        }
    }
    state.counters["core_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_UnitRealTimeCore)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    // The unit from this build, unless TWP_BIN_DIR names another.
    setenv("TWP_BIN_DIR", TWP_BUILD_DIR, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
