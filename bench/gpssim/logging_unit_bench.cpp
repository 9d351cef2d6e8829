// The whole unit logging every channel of the record (39) at 200 Hz in fast mode:
// `twp --clock fast --for N --gps sim:laps=0 --scenario all_channels.scenario`,
// the scenario setting each channel's rate through the API messages and starting
// logging at 0 s. Figures: unit seconds per wall second and per second of the
// unit's own processor time (which a loaded machine does not distort), and the
// records written per unit second (200 when no record is lost).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "unit_bench.h"

namespace {

// Lines of the first log file after its header: the records written.
long records_written(const std::string &dataDir) {
    std::ifstream log(dataDir + "/sdcard/tw_0.log");
    std::string line;
    long lines = 0;
    while (std::getline(log, line)) {
        lines++;
    }
    return lines > 0 ? lines - 1 : 0;
}

void BM_UnitFastAllChannels200Hz(benchmark::State &state) {
    const int unitSeconds = int(state.range(0));
    double wall = 0;
    long records = 0;
    const double cpuBefore = children_cpu_seconds();
    int runs = 0;
    for (auto _ : state) {
        twp_unit::TempDir dir;
        runs++;
        if (!timed_unit_run(state,
                            {"--clock", "fast", "--for", std::to_string(unitSeconds), "--gps",
                             "sim:laps=0", "--scenario", TWP_ALL_CHANNELS_SCENARIO},
                            dir.path() + "/data", &wall)) {
            return;
        }
        records += records_written(dir.path() + "/data");
    }
    set_unit_rates(state, runs * unitSeconds, wall, cpuBefore);
    state.counters["records_per_unit_s"] = double(records) / (runs * unitSeconds);
}
BENCHMARK(BM_UnitFastAllChannels200Hz)
    ->Arg(60)
    ->Arg(600)
    ->Arg(3600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(unit_repeated);

}  // namespace
