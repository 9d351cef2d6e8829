// Telemetry benchmarks:
//   - sample records per unit second the telemetry link carries at 115200 baud:
//     the connectivity task fed as fast as it takes records (a record of the
//     factory configuration's 22 channels), the far end counting lines;
//   - host cost of the SIM900 model per byte from the unit: command mode (echo
//     and command lines) and data mode (bytes to a loopback TCP peer).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "connectivityTask.h"
#include "kernel.h"
#include "kernel_host.h"
#include "loggerConfig.h"
#include "null_link.h"
#include "serial.h"
#include "serial_ports.h"
#include "sim900_board.h"
#include "usart.h"
#include "usart_board.h"

namespace {

// ---- Records per second on the link.

uint64_t g_lines = 0;
uint64_t g_bytes = 0;

// A line feed closes a record, so g_lines counts finished records, while g_bytes also takes in the
// bytes of a record that the end of the run cuts short.
void count_from_unit(void *, uint8_t byte) {
    g_bytes++;
    if (byte == '\n') {
        g_lines++;
    }
}

constexpr size_t kChannels = 22;
ChannelConfig g_cfgs[kChannels];
ChannelSample g_samples[kChannels];
// One message serves the whole run: the queue carries its address, so it and the arrays it points
// to must outlive the tasks and stay unchanged while they run.
LoggerMessage g_msg;
ConnParams g_params;

// Blocks in xQueueSend whenever the queue is full, so the rate measured is that of the task
// emptying the queue and not of this loop. The queue copies the pointer itself, hence &m and not
// m.
void feeder(void *) {
    LoggerMessage *m = &g_msg;
    for (;;) {
        xQueueSend(g_params.sampleQueue, &m, portMAX_DELAY);
    }
}

// Runs inside kernel_host_boot, once per benchmark iteration, so it must rebuild whatever a
// previous run used. The USART and serial layers come up before the tasks that depend on them
// exist.
void link_entry(void) {
    usart_init();
    init_serial();
    for (size_t i = 0; i < kChannels; i++) {
        strcpy(g_cfgs[i].label, "Chan");
        strcpy(g_cfgs[i].units, "U");
        g_cfgs[i].precision = 2;
        g_samples[i].cfg = &g_cfgs[i];
        g_samples[i].populated = true;
        g_samples[i].sampleData = SampleData_Float_Noarg;
        // Gives 12.34 for the first channel up to 33.34 for the last, so the whole part has two
        // digits on every channel.
        g_samples[i].valueFloat = 12.34f + float(i);
    }
    g_msg.type = LoggerMessageType_Sample;
    g_msg.sampleCount = kChannels;
    g_msg.channelSamples = g_samples;
    // Clears what the previous iteration left, including its queue handle, before the fields are
    // set again.
    g_params = ConnParams{};
    g_params.connectionName = "bench";
    g_params.init_connection = null_device_init_connection;
    g_params.check_connection_status = null_device_check_connection_status;
    g_params.serial = SERIAL_TELEMETRY;
    g_params.sampleQueue = xQueueCreate(SAMPLE_RECORD_QUEUE_SIZE_TELEMETRY, sizeof(void *));
    xTaskCreate(connectivityTask, "connTask", CONNECTIVITY_TASK_STACK_WORDS, &g_params, 4, nullptr);
    // Priority 6 is above the connectivity task's 4, so a free place in the queue is filled at
    // once; blocking on the full queue is what lets the lower task run.
    xTaskCreate(feeder, "logger", 200, nullptr, 6, nullptr);
    vTaskStartScheduler();
}

// Each iteration boots the unit afresh for 60 s of unit time. The reported time is what that costs
// the host, while the counters describe the simulated link.
void BM_LinkRecordsPerUnitSecond(benchmark::State &state) {
    const uint64_t unitS = 60;
    double records = 0, bytes = 0;
    for (auto _ : state) {
        g_lines = 0;
        g_bytes = 0;
        UsartFarEnd end = {nullptr, count_from_unit, nullptr, nullptr};
        usart_board_connect(USART_BOARD_TELEMETRY, &end);
        KernelHostConfig config;
        config.clock = KERNEL_CLOCK_FAST;
        config.runForUs = unitS * 1000000u;
        kernel_host_configure(config);
        kernel_host_boot(link_entry);
        records += double(g_lines);
        bytes += double(g_bytes);
    }
    const double runs = double(state.iterations());
    // Averages over the runs, then over unit seconds: 5400 records in 3 runs make 1800 per run and
    // 30 per unit second.
    state.counters["records_per_unit_s"] = records / runs / double(unitS);
    state.counters["bytes_per_record"] = bytes / records;
    usart_board_connect(USART_BOARD_TELEMETRY, nullptr);
}
BENCHMARK(BM_LinkRecordsPerUnitSecond)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- The modem model's cost per byte.

void BM_ModemCommandModePerByte(benchmark::State &state) {
    KernelHostConfig config;
    kernel_host_configure(config);
    sim900_board_attach(Sim900Options());
    const std::string line = "AT+CSQ\r";
    size_t i = 0;
    uint64_t lines = 0;
    for (auto _ : state) {
        sim900_board_feed(uint8_t(line[i]));
        i = (i + 1) % line.size();
        // The line has 7 bytes, so i returns to 0 after each whole command and the model is
        // rebuilt every 4096 commands, or 28672 bytes.
        if (i == 0 && ++lines % 4096 == 0) {
            // Keep the wire from growing without bound: nobody reads it here.
            kernel_host_configure(config);
            sim900_board_attach(Sim900Options());
        }
    }
    // One iteration feeds one byte, so the iteration count is also the byte count.
    state.SetBytesProcessed(int64_t(state.iterations()));
    sim900_board_detach();
}
BENCHMARK(BM_ModemCommandModePerByte);

void BM_ModemDataModePerByte(benchmark::State &state) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, so the system picks a free one; getsockname then writes it back
    // into addr for serverPort below.
    bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    listen(listener, 1);
    KernelHostConfig config;
    kernel_host_configure(config);
    Sim900Options options;
    options.registrationS = 0;
    options.serverHost = "127.0.0.1";
    options.serverPort = ntohs(addr.sin_port);
    sim900_board_attach(options);
    // Echo goes off first, then the network is brought up step by step before the connection is
    // opened. The last command names h and 8080, while the options above hold the loopback address
    // and the listener's real port.
    for (const char *cmd : {"ATE0\r", "AT+CSTT=\"apn\",\"\",\"\"\r", "AT+CIICR\r", "AT+CIFSR\r",
                            "AT+CIPSTART=\"TCP\",\"h\",\"8080\"\r"}) {
        for (const char *c = cmd; *c; c++) {
            sim900_board_feed(uint8_t(*c));
        }
    }
    int peer = accept(listener, nullptr, nullptr);
    sim900_board_poll();
    if (!sim900_board_connected()) {
        // Keeps the timed loop from running; the code after it still runs and closes the sockets.
        state.SkipWithError("no connection");
    }
    const std::string record = "{\"s\":{\"t\":1,\"d\":[12.34,13.34,14.34,3]}}\r\n";
    char sink[65536];
    size_t i = 0;
    uint64_t records = 0;
    for (auto _ : state) {
        sim900_board_feed(uint8_t(record[i]));
        i = (i + 1) % record.size();
        // A record is 41 bytes, so the peer is emptied every 10496 bytes, before unread data can
        // fill the socket buffers. The timer is paused because this reading is not part of the
        // model's cost.
        if (i == 0 && ++records % 256 == 0) {
            state.PauseTiming();
            sim900_board_poll();
            // MSG_DONTWAIT makes recv return -1 once nothing is waiting, which ends the loop
            // instead of blocking it.
            while (recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()));
    sim900_board_detach();
    close(peer);
    close(listener);
}
BENCHMARK(BM_ModemDataModePerByte);

}  // namespace

BENCHMARK_MAIN();
