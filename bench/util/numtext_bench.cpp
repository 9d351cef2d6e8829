// Number text conversion against the C library's formatted printing and parsing.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include "modp_atonum.h"
#include "modp_numtoa.h"

namespace {

// kFloatTexts spells out these same values in the same order, so the printing and parsing
// benchmarks work on the same numbers; change both together.
const float kFloats[] = {0.0f, 1.5f, -0.25f, 47.123456f, -122.3848f, 12345.678f, 0.001f, 99.99f};
const int kInts[] = {0, 7, -42, 1000, 123456, -2147483647, 65535, 200};
const char *const kFloatTexts[] = {"0",         "1.5",       "-0.25", "47.123456",
                                   "-122.3848", "12345.678", "0.001", "99.99"};
// Written by hand, so it must equal the length of all three tables: a larger value would make the
// loops index past their ends.
constexpr size_t kCount = 8;

void BM_modp_ftoa(benchmark::State &state) {
    const int prec = (int)state.range(0);
    char buf[32];
    size_t i = 0;
    for (auto _ : state) {
        // The index runs on through the table, so one timing averages short and long numbers
        // instead of one favourable case.
        modp_ftoa(kFloats[i++ % kCount], buf, prec);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_modp_ftoa)->Arg(2)->Arg(6);

void BM_snprintf_float(benchmark::State &state) {
    const int prec = (int)state.range(0);
    char buf[32];
    size_t i = 0;
    for (auto _ : state) {
        // The star takes the precision from the int argument before the value, matching what
        // modp_ftoa gets as prec.
        snprintf(buf, sizeof buf, "%.*f", prec, (double)kFloats[i++ % kCount]);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_snprintf_float)->Arg(2)->Arg(6);

void BM_modp_itoa10(benchmark::State &state) {
    // The longest entry, -2147483647, takes 11 characters and the terminator, which fills the 12
    // bytes exactly.
    char buf[12];
    size_t i = 0;
    for (auto _ : state) {
        modp_itoa10(kInts[i++ % kCount], buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_modp_itoa10);

void BM_snprintf_int(benchmark::State &state) {
    char buf[12];
    size_t i = 0;
    for (auto _ : state) {
        snprintf(buf, sizeof buf, "%d", kInts[i++ % kCount]);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_snprintf_int);

void BM_modp_atof(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        // The result is otherwise unused, so without this the compiler could drop the parsing.
        benchmark::DoNotOptimize(modp_atof(kFloatTexts[i++ % kCount]));
    }
}
BENCHMARK(BM_modp_atof);

void BM_strtof(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(strtof(kFloatTexts[i++ % kCount], NULL));
    }
}
BENCHMARK(BM_strtof);

}  // namespace

BENCHMARK_MAIN();
