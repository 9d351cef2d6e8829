// Requests per second through the tokenizer and the dispatcher, in-process,
// with replies written to a port double.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>

#include "api.h"
#include "fake_serial.h"

namespace {

int bench_setCfg(Serial *serial, const jsmntok_t *json) {
    int32_t sr = 0, pos = 0, speed = 0;
    char name[12];
    setIntValueIfExists(json, "sr", &sr);
    setIntValueIfExists(json, "pos", &pos);
    setIntValueIfExists(json, "speed", &speed);
    setStringValueIfExists(json, "nm", name, sizeof(name));
    (void)serial;
    return API_RESULT_OK;
}

// Writes its whole reply itself, so it returns API_RESULT_REPLIED where bench_setCfg, which writes
// nothing, returns API_RESULT_OK. The last argument is 1 on a member that another follows and 0 on
// the last one.
int bench_getCfg(Serial *serial, const jsmntok_t *json) {
    (void)json;
    json_objStart(serial);
    json_objStartString(serial, "gpsCfg");
    json_int(serial, "sr", 10, 1);
    json_int(serial, "pos", 1, 1);
    json_float(serial, "lat", 47.2543f, 6, 1);
    json_string(serial, "nm", "GPS", 0);
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

// The NULL pair marks the end: process_api_table is passed no entry count, so new entries go above
// it.
const api_t benchApis[] = {
    {"hb", api_heart_beat},
    {"setGpsCfg", bench_setCfg},
    {"getGpsCfg", bench_getCfg},
    {NULL, NULL},
};

void run_requests(benchmark::State &state, const std::string &request) {
    initApi();
    char line[1025];
    Serial *serial = fake_serial();
    size_t bytes = 0;
    for (auto _ : state) {
        // Each pass starts from a fresh copy, whatever the last call did to the buffer. The
        // request and its terminating null must fit the 1025 bytes of line.
        memcpy(line, request.c_str(), request.size() + 1);
        benchmark::DoNotOptimize(process_api_table(benchApis, serial, line, sizeof(line)));
        // Emptied on each pass so that replies do not pile up over the run. The byte rate counts
        // request bytes only, not these replies.
        fake_port().output.clear();
        bytes += request.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed((int64_t)bytes);
}

void BM_Heartbeat(benchmark::State &state) {
    run_requests(state, R"({"hb":null})");
}
void BM_SetWithLookups(benchmark::State &state) {
    run_requests(state, R"({"setGpsCfg":{"sr":10,"pos":1,"speed":1,"nm":"GPS","time":1}})");
}
void BM_GetWithReply(benchmark::State &state) {
    run_requests(state, R"({"getGpsCfg":null})");
}
// 60 numbers of 9 characters and 59 commas make a request of 631 characters, within the line
// buffer. bench_setCfg looks up sr, which comes after the array, but never pts.
void BM_LongArray(benchmark::State &state) {
    std::string req = R"({"setGpsCfg":{"pts":[)";
    for (int i = 0; i < 60; i++) {
        req += (i ? "," : "") + std::string("47.254300");
    }
    req += R"(],"sr":10}})";
    run_requests(state, req);
}
// Both closing braces are missing. The result is not checked, so these requests count towards the
// rates like the others.
void BM_Malformed(benchmark::State &state) {
    run_requests(state, R"({"setGpsCfg":{"sr":10)");
}

BENCHMARK(BM_Heartbeat);
BENCHMARK(BM_SetWithLookups);
BENCHMARK(BM_GetWithReply);
BENCHMARK(BM_LongArray);
BENCHMARK(BM_Malformed);

}  // namespace

BENCHMARK_MAIN();
