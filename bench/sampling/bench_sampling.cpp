// The logger task's cost per tick with every channel of the record enabled at
// 200 Hz while logging, the writer and telemetry queues drained as fast
// consumers would; the same with only the inputs and outputs (analog,
// accelerometer on its SPI chip, timers with pulse trains, digital ports, PWM);
// and the one-off record of a sample request.
#include <benchmark/benchmark.h>

#include "ADC.h"
#include "GPIO.h"
#include "PWM.h"
#include "capture_serial.h"
#include "channel_rates.h"
#include "configStore.h"
#include "connectivityTask.h"
#include "fileWriter.h"
#include "flash_board.h"
#include "imu.h"
#include "imu_board.h"
#include "kernel.h"
#include "kernel_double.h"
#include "loggerApi.h"
#include "loggerConfig.h"
#include "loggerTaskEx.h"
#include "printk.h"
#include "sampleRing.h"
#include "spi_board.h"
#include "timer.h"
#include "timer_board.h"

namespace {

void every_channel_at(uint16_t code) {
    set_every_channel_rate(getWorkingLoggerConfig(), code);
}

void start_unit(uint16_t code) {
    kernel_double_reset();
    flash_board_open_memory();
    flash_default_logger_config();
    if (code)
        every_channel_at(code);
    ADC_init(getWorkingLoggerConfig()->ADCConfigs);
    g_sampleRecordQueue = xQueueCreate(SAMPLE_RECORD_QUEUE_SIZE, sizeof(LoggerMessage *));
    startConnectivityTask(4);
    logger_task_init();
    set_log_level(ERR);
}

void drain(xQueueHandle q) {
    LoggerMessage *m = nullptr;
    while (xQueueReceive(q, &m, 0) == pdTRUE) {
    }
}

// One logger tick an iteration, the records it hands on taken away.
void run_ticks(benchmark::State &state) {
    for (auto _ : state) {
        kernel_double().ticks++;
        logger_task_tick();
        drain(g_sampleRecordQueue);
        drain(g_sampleQueue);
    }
}

void BM_LoggerTickEveryChannel200Hz(benchmark::State &state) {
    start_unit(1);
    startLogging();
    run_ticks(state);
    state.counters["channels"] = (double)sample_ring_channel_count();
    state.counters["status"] = logging_get_status();
}
BENCHMARK(BM_LoggerTickEveryChannel200Hz);

void BM_LoggerTickFactory(benchmark::State &state) {
    start_unit(0);
    startLogging();
    run_ticks(state);
}
BENCHMARK(BM_LoggerTickFactory);

void BM_LoggerTickInputsOutputs200Hz(benchmark::State &state) {
    kernel_double_reset();
    flash_board_open_memory();
    flash_default_logger_config();
    LoggerConfig *c = getWorkingLoggerConfig();
    every_channel_at(0);
    set_input_output_rates(c, 1);
    spi_board_reset();
    imu_board_reset();
    imu_board_attach();
    timer_board_reset();
    for (int ch = 0; ch < 3; ++ch)
        timer_board_set_hz(ch, 100.0 * (ch + 1));
    ADC_init(c->ADCConfigs);
    imu_init(c->ImuConfigs);
    timer_init(c->TimerConfigs);
    GPIO_init(c->GPIOConfigs);
    PWM_init(c->PWMClockFrequency, c->PWMConfigs);
    g_sampleRecordQueue = xQueueCreate(SAMPLE_RECORD_QUEUE_SIZE, sizeof(LoggerMessage *));
    startConnectivityTask(4);
    logger_task_init();
    set_log_level(ERR);
    startLogging();
    run_ticks(state);
    state.counters["channels"] = (double)sample_ring_channel_count();
}
BENCHMARK(BM_LoggerTickInputsOutputs200Hz);

void BM_SampleRecordText(benchmark::State &state) {
    start_unit(1);
    kernel_double().ticks++;
    logger_task_tick();
    const LoggerMessage *record = &g_sampleRecordMsgBuffer[0];
    for (auto _ : state) {
        capture_text().clear();
        api_sendSampleRecord(capture_serial(), record->channelSamples, record->sampleCount, 1, 0);
        benchmark::DoNotOptimize(capture_text().data());
    }
}
BENCHMARK(BM_SampleRecordText);

}  // namespace

BENCHMARK_MAIN();
