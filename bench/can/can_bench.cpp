// The host cost of one CAN frame through the MCP2515 model (on the bus, into a
// receive buffer, read out with the driver's SPI instructions), and how many
// OBD-II requests the firmware completes per unit second with a prompt engine
// control unit (the driver and OBD2_request_PID on the host kernel).
#include <benchmark/benchmark.h>

#include <string>

#include "CAN.h"
#include "OBD2.h"
#include "can_board.h"
#include "kernel_test.h"
#include "spi_board.h"
#include "taskUtil.h"

namespace {

// A clock whose events run as soon as the benchmark advances it.
class StepClock : public CanClock {
  public:
    uint64_t now_us() override { return now_; }
    void at(uint64_t atUs, std::function<void()> fn) override {
        due_.push_back({atUs, std::move(fn)});
    }
    void run_all() {
        while (!due_.empty()) {
            auto next = std::move(due_.front());
            due_.erase(due_.begin());
            if (next.first > now_) {
                now_ = next.first;
            }
            next.second();
        }
    }

  private:
    uint64_t now_ = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> due_;
};

uint8_t spi(mcp2515::Chip &chip, std::initializer_list<uint8_t> bytes, uint8_t *in = nullptr,
            int inCount = 0) {
    chip.select();
    uint8_t last = 0;
    int k = 0;
    for (uint8_t b : bytes) {
        last = chip.exchange(b);
    }
    for (; k < inCount; ++k) {
        in[k] = chip.exchange(0);
    }
    chip.deselect();
    return last;
}

void BM_FrameThroughController(benchmark::State &state) {
    StepClock clock;
    CanBus bus(&clock, 500000);
    mcp2515::Chip chip;
    chip.connect(&bus);
    CanSender ecu(&bus);
    spi(chip, {0xC0});
    spi(chip, {0x02, mcp2515::CNF3, 0x06, 0xB0, 0x00});
    spi(chip, {0x02, mcp2515::CANCTRL, 0x03});
    CanFrame f;
    f.id = 0x7E8;
    f.dlc = 8;
    uint8_t buffer[13];
    for (auto _ : state) {
        ecu.send(f);
        clock.run_all();
        // As the driver reads it: CANINTF, the header, the data, clear RX0IF.
        spi(chip, {0x03, mcp2515::CANINTF}, buffer, 1);
        spi(chip, {0x03, 0x61}, buffer, 5);
        spi(chip, {0x03, 0x66}, buffer, 8);
        spi(chip, {0x05, mcp2515::CANINTF, 0x01, 0x00});
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FrameThroughController);

// OBD-II requests completed in 60 unit seconds, one after the other, with the
// engine control unit replying after its default 1 ms.
void BM_ObdRequestsPerUnitSecond(benchmark::State &state) {
    const uint32_t kUnitSeconds = 60;
    long done = 0;
    for (auto _ : state) {
        can_board_reset();
        spi_board_reset();
        done = 0;
        KernelHostConfig config;
        config.runForUs = (kUnitSeconds + 1) * 1000000ull;
        kernel_test_run_config(
            config,
            [&]() {
                CAN_init_port(0, 500000);
                const uint32_t start = getCurrentTicks();
                while (!isTimeoutMs(start, kUnitSeconds * 1000)) {
                    int value = 0;
                    done += OBD2_request_PID(0x0C, &value, 100);
                }
            },
            5, []() { can_board_arm(0); });
    }
    state.counters["requests_per_unit_s"] = double(done) / kUnitSeconds;
    state.counters["unit_s_per_wall_s"] =
        benchmark::Counter(double(kUnitSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObdRequestsPerUnitSecond)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
