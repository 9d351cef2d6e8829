// Throughput of the GPS receiver and the cost of one lap-time prediction.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <string>

#include "gps.h"
#include "gps_fakes.h"
#include "predictive_timer.h"

namespace {

using fakes::nmea;

const std::string kCycle =
    nmea("GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,") +
    nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") +
    nmea("GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45") +
    nmea("GPRMC,123519.000,A,4807.0380,N,01131.0000,E,022.4,084.4,230324,003.1,W") +
    nmea("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K");
const int kSentencesPerCycle = 5;

// Whole cycles through the port's line read: checksums, dispatch, parsing and
// the snapshot update.
void BM_GpsCycle(benchmark::State &state) {
    fakes::reset();
    GPS_init(10, fakes::gpsSerial());
    for (auto _ : state) {
        fakes::gpsInput(kCycle);
        benchmark::DoNotOptimize(GPS_processUpdate(fakes::gpsSerial()));
    }
    state.SetItemsProcessed(state.iterations() * kSentencesPerCycle);
}
BENCHMARK(BM_GpsCycle);

// The two parsers alone, on in-place copies of their sentences.
void BM_ParseGgaRmc(benchmark::State &state) {
    const std::string gga = nmea("GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,,M,,");
    const std::string rmc =
        nmea("GPRMC,123519.000,A,4807.0380,N,01131.0000,E,022.4,084.4,230324,003.1,W");
    char line[GPS_LINE_BUFFER_SIZE];
    GpsSample sample;
    for (auto _ : state) {
        memset(&sample, 0, sizeof(sample));
        memcpy(line, gga.c_str(), gga.size() + 1);
        parseGGA(line, &sample);
        memcpy(line, rmc.c_str(), rmc.size() + 1);
        parseRMC(line, &sample);
        benchmark::DoNotOptimize(sample);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ParseGgaRmc);

GpsSnapshot snap(GeoPoint p, tiny_millis_t t) {
    GpsSnapshot s;
    memset(&s, 0, sizeof(s));
    s.sample.quality = GPS_QUALITY_2D;
    s.sample.point = p;
    s.deltaFirstFix = t;
    return s;
}

GeoPoint around(double fraction) {
    const double a = fraction * 2 * 3.14159265358979;
    return GeoPoint{static_cast<float>(48.0 + 0.002 * cos(a)),
                    static_cast<float>(11.0 + 0.003 * sin(a))};
}

// One prediction against a full fast lap of 96 samples: 96 distances for the
// closest sample, then the neighbour and the projection. Two positions in turn,
// so every call walks the lap (the walk is remembered for the position it was
// made at); with state.range(0) set, the same position every time: the
// remembered walk, as the logger task's tick sees it between GPS fixes.
void BM_PredictFull96(benchmark::State &state) {
    fakes::reset();
    resetPredictiveTimer();
    // Shrink the interval with a short first lap, then record an overflowing lap.
    const GeoPoint start = around(0);
    startLap(&start, 0);
    const GpsSnapshot f1 = snap(around(0.0), 10000);
    finishLap(&f1);
    startLap(&start, 20000);
    for (tiny_millis_t t = 100; t <= 9600; t += 100) {
        const GpsSnapshot s = snap(around(t / 9700.0), 20000 + t);
        addGpsSample(&s);
    }
    const GpsSnapshot f2 = snap(around(1.0), 29700);
    finishLap(&f2);
    if (pt_getFastLapIndex() != PT_BUFFER_SIZE) {
        state.SkipWithError("fast lap is not full");
        return;
    }
    startLap(&start, 40000);
    const GeoPoint here[2] = {around(0.37), around(0.38)};
    const bool same = state.range(0) != 0;
    unsigned int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(getPredictedTime(&here[same ? 0 : n++ & 1u], 43300));
    }
}
BENCHMARK(BM_PredictFull96)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
