// Digital ports, the push button task and the PWM outputs through their board
// models.
#include <gtest/gtest.h>

#include "GPIO.h"
#include "PWM.h"
#include "PWM_device.h"
#include "flash_board.h"
#include "gpio_board.h"
#include "kernel.h"
#include "kernel_test.h"
#include "configStore.h"
#include "loggerTaskEx.h"
#include "pwm_board.h"

namespace {

const uint64_t kRunUs = 20ull * 1000 * 1000;

// The boards, the working configuration and g_loggingShouldRun are global and outlive a test, so
// SetUp puts all of them back. The power-up test, for one, ends with logging requested, and the
// toggle test must start from 0.
class Outputs : public ::testing::Test {
  protected:
    void SetUp() override {
        flash_board_open_memory();
        flash_default_logger_config();
        gpio_board_reset();
        pwm_board_reset();
        g_loggingShouldRun = 0;
    }
    // Edits go straight into the working configuration. GPIO modes have to be set before
    // GPIO_init, while get_pwm_sample picks up a loggingMode changed after PWM_init.
    LoggerConfig *config() { return getWorkingLoggerConfig(); }
};

TEST_F(Outputs, PortsReadTheOutsideAsInputsAndTheirOwnLevelAsOutputs) {
    config()->GPIOConfigs[1].mode = GPIO_MODE_OUTPUT;
    GPIO_init(config()->GPIOConfigs);
    gpio_board_set_input(0, 1);
    gpio_board_set_input(1, 1);  // outside level on an output does not show
    EXPECT_EQ(1, GPIO_get(0));
    EXPECT_EQ(0, GPIO_get(1)) << "an output starts driven low";
    // A nonzero level reads back as 1, not as the number written.
    GPIO_set(1, 7);
    EXPECT_EQ(1, GPIO_get(1));
    GPIO_set(0, 0);  // driving an input changes nothing it reads
    EXPECT_EQ(1, GPIO_get(0));
    // Channels out of range, above or below, ignore a write and read 0.
    GPIO_set(5, 1);
    EXPECT_EQ(0, GPIO_get(5));
    EXPECT_EQ(0, GPIO_get(-1));
    EXPECT_EQ(1, gpio_board_is_output(1));
    EXPECT_EQ(0, gpio_board_is_output(2));
}

// The task's first pass (the semaphore is given at creation) sees the button
// released; then each press toggles the request to log, once, when still held
// after the debounce.
TEST_F(Outputs, ButtonTogglesLoggingOnlyWhenHeldPastTheDebounce) {
    std::vector<int> states;
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         GPIO_init(config()->GPIOConfigs);
                         startGPIOTasks(4, toggleLogging);
                         // A tick is 5 ms, so this 100 ms lets the first pass finish before the
                         // button moves.
                         vTaskDelay(20);
                         states.push_back(int(g_loggingShouldRun));
                         gpio_board_set_button(1);  // a 20 ms press
                         vTaskDelay(4);
                         gpio_board_set_button(0);
                         vTaskDelay(20);
                         states.push_back(int(g_loggingShouldRun));
                         gpio_board_set_button(1);  // held
                         vTaskDelay(40);
                         states.push_back(int(g_loggingShouldRun));
                         // The release interrupts too, but the task then finds the button up and
                         // the request stays at 1.
                         gpio_board_set_button(0);
                         vTaskDelay(20);
                         states.push_back(int(g_loggingShouldRun));
                     },
                     kRunUs, 3));
    EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), states);
    EXPECT_EQ(4u, gpio_board_button_interrupts()) << "every change interrupts";
}

TEST_F(Outputs, ButtonHeldAtPowerUpStartsLogging) {
    gpio_board_set_button(0);
    int state = -1;
    ASSERT_EQ(1, kernel_test_run(
                     [&] {
                         // Pressed before the task exists, so the toggle comes from the first pass
                         // and needs no later change of the button.
                         gpio_board_set_button(1);
                         GPIO_init(config()->GPIOConfigs);
                         startGPIOTasks(4, toggleLogging);
                         vTaskDelay(20);
                         state = g_loggingShouldRun;
                     },
                     kRunUs, 3));
    EXPECT_EQ(1, state);
}

TEST(PwmClock, SettingFromTheFirstPrescalerThatFits) {
    struct {
        uint32_t hz;
        // Prescaler index in the high byte, divider in the low byte. For 1000 Hz, 48054840 / 256 /
        // 1000 gives 187; the prescaler before it, 128, would need 375, which does not fit in 8
        // bits.
        uint16_t setting;
    } cases[] = {
        {2000000, 24},           // PWMClockFrequency 20000: prescaler 1, divider 24
        {1000, 8 * 256 + 187},   // 10: index 8, divider 187
        {10000, 5 * 256 + 150},  // 100: index 5, divider 150
        {10, 0},                 // no prescaler reaches it
        {0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.setting, PWM_GetClockConfiguration(c.hz, PWM_MASTER_CLOCK_HZ)) << c.hz;
    }
}

TEST_F(Outputs, PwmStartsEveryChannelAndLogsByMode) {
    PWM_init(config()->PWMClockFrequency, config()->PWMConfigs);
    // The whole-number divider misses the requested 2 MHz slightly: 48054840 / 24 = 2002285 Hz. A
    // period of 100 clocks then gives 20022.85 Hz per channel.
    EXPECT_NEAR(2002285.0, pwm_board_clock_hz(), 1.0);
    for (int ch = 0; ch < PWM_CHANNELS; ++ch) {
        EXPECT_EQ(1, pwm_board_running(ch));
        EXPECT_EQ(100, PWM_channel_get_period(ch));
        EXPECT_EQ(50, PWM_get_duty_cycle(ch));
        EXPECT_NEAR(20022.85, pwm_board_frequency_hz(ch), 0.01);
    }
    // Duty is clamped to 1..100, so 0 becomes 1 and 150 becomes 100.
    PWM_set_duty_cycle(0, 0);
    EXPECT_EQ(1, PWM_get_duty_cycle(0));
    PWM_set_duty_cycle(0, 150);
    EXPECT_EQ(100, PWM_get_duty_cycle(0));
    config()->PWMConfigs[0].loggingMode = PWM_LOGGING_MODE_VOLTS;
    EXPECT_FLOAT_EQ(5.0f, get_pwm_sample(0));
    PWM_set_duty_cycle(0, 37);
    // Volts are the duty's share of 5 V: 37 / 100 * 5 = 1.85.
    EXPECT_FLOAT_EQ(1.85f, get_pwm_sample(0));
    EXPECT_DOUBLE_EQ(1.85, pwm_board_volts(0));
    config()->PWMConfigs[1].loggingMode = PWM_LOGGING_MODE_PERIOD;
    PWM_channel_set_period(1, 400);
    EXPECT_FLOAT_EQ(400.0f, get_pwm_sample(1));
    // An unknown mode and a channel out of range both give -1, which no duty, period or voltage
    // can be.
    config()->PWMConfigs[2].loggingMode = 9;
    EXPECT_FLOAT_EQ(-1.0f, get_pwm_sample(2));
    EXPECT_FLOAT_EQ(-1.0f, get_pwm_sample(4));
    // The setting counts in hundreds of hertz, so 10 asks for 1000 Hz and gets 48054840 / 256 /
    // 187, about 1003.8 Hz.
    PWM_set_clock_frequency(10);
    EXPECT_NEAR(1003.8, pwm_board_clock_hz(), 0.1);
    PWM_set_clock_frequency(0);
    EXPECT_EQ(0.0, pwm_board_frequency_hz(3)) << "clock A off stops the waveforms";
}

}  // namespace
