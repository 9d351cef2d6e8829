// Bytes per second through the whole unit's USB port on stdio in fast mode:
// request lines in, reply lines out, through a running twp. The work is done in
// the twp process, so rates are per wall second (UseRealTime): this process's
// own CPU time, the library's default, would make them look many times higher.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "unit_support.h"

namespace {

void BM_UsbHeartbeatRoundTrip(benchmark::State &state) {
    twp_unit::UnitProcess unit;
    if (!unit.start({"--usb", "stdio", "--clock", "fast"})) {
        state.SkipWithError("twp did not start");
        return;
    }
    const std::string request = "{\"hb\":null}\r";
    // The first request is echoed (it switches the port into API mode).
    if (!unit.write(request) || !unit.wait_for("}\r\n{\"hb\":", 10) ||
        !unit.wait_for("}\r\n", 10, unit.out().find("}\r\n{\"hb\":") + 3)) {
        state.SkipWithError("no first reply");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t from = unit.out().size();
        if (!unit.write(request) || !unit.wait_for("}\r\n", 10, from + 1)) {
            state.SkipWithError("no reply");
            break;
        }
        bytes += request.size() + (unit.out().size() - from);
    }
    state.SetBytesProcessed((int64_t)bytes);
    state.SetItemsProcessed(state.iterations());
    unit.close_stdin();
    unit.wait(5);
}

void BM_UsbShellBulk(benchmark::State &state) {
    twp_unit::UnitProcess unit;
    if (!unit.start({"--usb", "stdio", "--clock", "fast"})) {
        state.SkipWithError("twp did not start");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t from = unit.out().size();
        // The welcome text: about 1.2 KB out for one byte in.
        if (!unit.write("\r") || !unit.wait_for("Trackwright/Pro > ", 10, from + 1)) {
            state.SkipWithError("no welcome");
            break;
        }
        bytes += 1 + (unit.out().size() - from);
    }
    state.SetBytesProcessed((int64_t)bytes);
    unit.close_stdin();
    unit.wait(5);
}

BENCHMARK(BM_UsbHeartbeatRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UsbShellBulk)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
