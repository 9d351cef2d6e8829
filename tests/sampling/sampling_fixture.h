// A unit with the factory configuration, its analog inputs initialised and the
// diagnostic log emptied, on the kernel stand-in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ADC.h"
#include "adc_board.h"
#include "capture_serial.h"
#include "channel_rates.h"
#include "configStore.h"
#include "flash_board.h"
#include "kernel.h"
#include "kernel_double.h"
#include "loggerConfig.h"
#include "printk.h"
#include "virtual_channel.h"

// Everything stored in the diagnostic log since the last call.
inline std::string take_log() {
    std::string saved = capture_text();
    capture_text().clear();
    read_log_to_serial(capture_serial(), 0);
    std::string log;
    for (char c : capture_text()) {
        if (c != '\0')
            log.push_back(c);  // the ring keeps each text's terminator
    }
    capture_text() = saved;
    return log;
}

class SamplingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kernel_double_reset();
        flash_board_open_memory();
        reset_virtual_channels();
        set_log_level(INFO);
        flash_default_logger_config();
        adc_board_reset();
        ADC_init(getWorkingLoggerConfig()->ADCConfigs);
        take_log();
        capture_text().clear();
    }
    LoggerConfig *config() { return getWorkingLoggerConfig(); }

    // Disables every channel of the configuration.
    void disable_all() {
        LoggerConfig *c = config();
        set_every_channel_rate(c, 0);
        c->OBD2Configs.enabledPids = 0;
    }
};
