/*
 * Checks the path of an analog reading from the board voltage through a per-input filter to
 * calibrated volts and then to the scaled channel value. Most tests set a filter's count directly
 * to test one stage alone; the background sampling test drives the whole path from the board.
 * Filters, calibrations and board voltages are shared state, so a test must set or reset what it
 * relies on.
 */
#include <gtest/gtest.h>

#include "ADC.h"
#include "adc_board.h"
#include "filter.h"
#include "sampling_fixture.h"

struct FilterCase {
    float alpha;
    int32_t start;
    int32_t input;
    std::vector<int32_t> expected;  // after each update
};

TEST(Filter, FollowsItsInputAtTheGivenWeight) {
    // The same input is applied at each update. With weight 0.5 the value covers half the
    // remaining distance each time: 0, 500, 750, 875, then 937.5 cut to 937. With 0.1 the steps
    // are 100, 90 and 81.
    const FilterCase cases[] = {
        {1.0f, 0, 512, {512, 512}},       {0.5f, 0, 1000, {500, 750, 875, 937}},
        {0.0f, 0, 1000, {0, 0, 0}},       {-0.5f, 0, 1000, {0, 0}},  // a negative weight gives 0
        {0.1f, 0, 1000, {100, 190, 271}},                            // A = 6553
        {1.0f, 500, -1000, {-999, -999}},  // negative sums truncate toward zero
    };
    for (const FilterCase &c : cases) {
        Filter f;
        init_filter(&f, c.alpha);
        EXPECT_EQ(0, f.current_value);
        f.current_value = c.start;
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(c.expected[i], update_filter(&f, c.input))
                << "alpha " << c.alpha << " update " << i;
        }
    }
}

TEST(Filter, LinearInterpolateFormsTheSlopeFirst) {
    EXPECT_FLOAT_EQ(5.0f, LinearInterpolate(0.625f, 0, 0, 1.25f, 10));
    // The slope is (30 - 20) / (3.75 - 2.5) = 8, so 0.625 past the first point adds 5 to 20.
    EXPECT_FLOAT_EQ(25.0f, LinearInterpolate(3.125f, 2.5f, 20, 3.75f, 30));
}

class AnalogTest : public SamplingTest {};

TEST_F(AnalogTest, ReadsCalibratedVoltsOfTheFilteredCount) {
    update_filter(&g_adc_filter[0], 512);
    EXPECT_EQ(512, g_adc_filter[0].current_value);
    // 512 counts on a 5 V scale of 1023 steps give 2.5024 V. Input 7 has a wider scale: 700 counts
    // read 11.97 V.
    EXPECT_NEAR(2.5024, ADC_read(0), 1e-4);
    g_adc_filter[7].current_value = 700;
    EXPECT_NEAR(11.97, ADC_read(7), 1e-4);
    // The calibration is a plain factor on the volts, so 2 doubles the reading.
    g_adc_calibrations[7] = 2.0f;
    EXPECT_NEAR(23.94, ADC_read(7), 1e-3);
    EXPECT_EQ(0.0f, ADC_read(8));
}

TEST_F(AnalogTest, ChannelValueFollowsTheScalingMode) {
    ADCConfig *a = getADCConfigChannel(0);
    g_adc_filter[0].current_value = 307;  // 1.5005 V
    const float volts = ADC_read(0);
    a->scalingMode = SCALING_MODE_RAW;
    EXPECT_FLOAT_EQ(volts, get_analog_sample(0));
    a->scalingMode = SCALING_MODE_LINEAR;
    a->linearScaling = 2.0f;
    a->linearOffset = 100.0f;  // not applied
    EXPECT_FLOAT_EQ(volts * 2.0f, get_analog_sample(0));
    a->scalingMode = SCALING_MODE_MAP;
    EXPECT_FLOAT_EQ(volts, get_analog_sample(0));  // the factory map is the identity
    // An unknown mode gives the same -1 as a channel outside 0 to 7, whereas ADC_read gives 0 for
    // such a channel.
    a->scalingMode = 7;
    EXPECT_FLOAT_EQ(-1.0f, get_analog_sample(0));
    EXPECT_FLOAT_EQ(-1.0f, get_analog_sample(8));
    EXPECT_FLOAT_EQ(-1.0f, get_analog_sample(-1));
}

TEST(AnalogMap, ClampsOutsideAndInterpolatesInside) {
    // The first row holds volts, the second the values they map to. 4.375 lies halfway between
    // 3.75 and 5.0 and so gives 35; 5.2 and -0.1 take the end values 40 and 0.
    const ScalingMap map = {{0, 1.25f, 2.5f, 3.75f, 5.0f}, {0, 10, 20, 30, 40}};
    const struct {
        float volts;
        float expected;
    } cases[] = {{0.625f, 5.0f}, {5.2f, 40}, {-0.1f, 0},  {2.5f, 20},
                 {5.0f, 40},     {0, 0},     {4.375f, 35}};
    for (const auto &c : cases) {
        EXPECT_FLOAT_EQ(c.expected, get_mapped_value(c.volts, &map)) << c.volts;
    }
}

TEST_F(AnalogTest, BackgroundSamplingReadsTheBoardInputs) {
    ASSERT_TRUE(adc_board_set_voltage(3, 2.5f));
    ADC_sample_all();  // factory alpha 1.0 follows at once
    EXPECT_NEAR(2.5, get_analog_sample(3), 0.005);
    EXPECT_NEAR(12.6, get_analog_sample(7), 0.01);  // the default battery
    EXPECT_NEAR(0.0, get_analog_sample(0), 1e-6);
    adc_board_set_voltage(0, 7.0f);  // above full scale: clamped at count 1023
    ADC_sample_all();
    EXPECT_EQ(1023, g_adc_filter[0].current_value);
    adc_board_set_voltage(0, -3.0f);
    ADC_sample_all();
    EXPECT_EQ(0, g_adc_filter[0].current_value);
}

TEST(AnalogBoard, SettingTextIsChecked) {
    // This test has no fixture, so it puts the board into a known state itself.
    adc_board_reset();
    EXPECT_TRUE(adc_board_apply_setting("2=3.3"));
    EXPECT_FLOAT_EQ(3.3f, adc_board_voltage(2));
    // Several of these name input 2, so accepting even part of one could change the 3.3 V that is
    // checked afterwards.
    for (const char *bad : {"8=1", "-1=1", "2=", "=1", "2=abc", "2=1x", "2", "2=nan", ""}) {
        EXPECT_FALSE(adc_board_apply_setting(bad)) << bad;
    }
    EXPECT_FLOAT_EQ(3.3f, adc_board_voltage(2));
}
