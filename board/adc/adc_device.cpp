/*
 * Keeps one voltage per input and turns it into counts at the moment the unit samples. The
 * adc_board functions set and inspect that state from the host side, and the ADC_device functions
 * are the driver calls the unit makes; both use the same scaling through adc_board_count_for. The
 * shared values are atomics, so setting a voltage needs no lock against a sampling task. A
 * --analog option is stored as soon as it is parsed, whereas a scenario line is checked when
 * parsed and stored when its action runs.
 */
#include <math.h>
#include <stdlib.h>

#include <atomic>

#include "ADC_device.h"
#include "adc_board.h"
#include "board_options.h"
#include "scenario.h"

namespace {

const float kDefaultVolts[ADC_BOARD_CHANNELS] = {0, 0, 0, 0,
                                                 0, 0, 0, ADC_BOARD_DEFAULT_BATTERY_VOLTS};

// Starts from the same table that adc_board_reset uses, so the inputs are valid even before a
// first reset.
std::atomic<float> g_volts[ADC_BOARD_CHANNELS] = {
    kDefaultVolts[0], kDefaultVolts[1], kDefaultVolts[2], kDefaultVolts[3],
    kDefaultVolts[4], kDefaultVolts[5], kDefaultVolts[6], kDefaultVolts[7]};
std::atomic<uint32_t> g_conversions{0};
std::atomic<int> g_initialized{0};

bool valid_channel(int channel) {
    return channel >= 0 && channel < ADC_BOARD_CHANNELS;
}

}  // namespace

bool adc_board_set_voltage(int channel, float volts) {
    if (!valid_channel(channel)) {
        return false;
    }
    g_volts[channel].store(volts);
    return true;
}

float adc_board_voltage(int channel) {
    return valid_channel(channel) ? g_volts[channel].load() : 0;
}

unsigned int adc_board_count_for(int channel, float volts) {
    // Written as a negated comparison so that NaN also gives 0, together with zero and negative
    // voltages.
    if (!valid_channel(channel) || !(volts > 0.0f)) {
        return 0;
    }
    const double counts = (double)volts / (double)ADC_device_get_channel_scaling(channel);
    // Clamped before rounding, so a huge or infinite value never reaches the integer conversion.
    // Below the limit lround takes halves upwards: 2.5 counts give 3.
    if (counts >= ADC_MAX_COUNT) {
        return ADC_MAX_COUNT;
    }
    return (unsigned int)lround(counts);
}

uint32_t adc_board_conversions(void) {
    return g_conversions.load();
}
int adc_board_initialized(void) {
    return g_initialized.load();
}

void adc_board_reset(void) {
    for (int i = 0; i < ADC_BOARD_CHANNELS; i++) {
        g_volts[i].store(kDefaultVolts[i]);
    }
    g_conversions.store(0);
    g_initialized.store(0);
}

bool adc_board_apply_setting(const char *text) {
    if (text == nullptr) {
        return false;
    }
    char *end = nullptr;
    const long channel = strtol(text, &end, 10);
    // The range is checked on the long, before the cast to int, so a very large number cannot wrap
    // round to a valid channel. "7=12.5" stops at the '=' and passes; "8=1" and "=1" are refused.
    if (end == text || *end != '=' || channel < 0 || channel >= ADC_BOARD_CHANNELS) {
        return false;
    }
    const char *number = end + 1;
    const float volts = strtof(number, &end);
    // Refuses an empty number and trailing text, as in "7=" or "7=12.5V". strtof also reads "inf"
    // and "nan", which isfinite turns away.
    if (end == number || *end != '\0' || !isfinite(volts)) {
        return false;
    }
    return adc_board_set_voltage((int)channel, volts);
}

// The converter: software-started 10-bit conversions of all eight channels.
int ADC_device_init(void) {
    g_initialized.store(1);
    return 1;
}

void ADC_device_sample_all(unsigned int *a0, unsigned int *a1, unsigned int *a2, unsigned int *a3,
                           unsigned int *a4, unsigned int *a5, unsigned int *a6, unsigned int *a7) {
    // The position in this array is the channel number. Every pointer must be valid, since each is
    // written without a check.
    unsigned int *const destinations[ADC_BOARD_CHANNELS] = {a0, a1, a2, a3, a4, a5, a6, a7};
    // Voltages are read one by one, so one set during the sweep shows in this sweep just for a
    // channel not yet read.
    for (int i = 0; i < ADC_BOARD_CHANNELS; i++) {
        *destinations[i] = adc_board_count_for(i, g_volts[i].load());
    }
    // A sweep of all eight channels counts as one conversion.
    g_conversions.fetch_add(1);
}

float ADC_device_get_channel_scaling(unsigned int channel) {
    // Channels are not range-checked here: any number but the battery's gets the sensor scaling.
    return channel == ADC_DEVICE_BATTERY_CHANNEL ? ADC_SCALING_BATTERY : ADC_SCALING_SENSOR;
}

// ---- Options and scenario kinds --------------------------------------------------

namespace {

bool analog_option(const char *value, std::string *error) {
    if (!adc_board_apply_setting(value)) {
        *error = std::string("--analog takes N=VOLTS with N from 0 to 7, not ") + value;
        return false;
    }
    return true;
}

// Repeats the parsing of adc_board_apply_setting without storing anything, so a bad line is
// reported at once and the voltage changes when the action runs.
bool analog_kind(const std::string &args, ScenarioAction *action, std::string *error) {
    char *end = nullptr;
    const long channel = strtol(args.c_str(), &end, 10);
    if (end == args.c_str() || *end != '=' || channel < 0 || channel >= ADC_BOARD_CHANNELS) {
        *error = "analog takes N=VOLTS with N from 0 to 7";
        return false;
    }
    const char *number = end + 1;
    const float volts = strtof(number, &end);
    if (end == number || *end != '\0' || !isfinite(volts)) {
        *error = "analog takes N=VOLTS with VOLTS a number";
        return false;
    }
    // The action captures plain values, as it runs after args and the parse pointers are gone.
    const int ch = (int)channel;
    *action = [ch, volts]() { adc_board_set_voltage(ch, volts); };
    return true;
}

}  // namespace

void adc_board_register(void) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option({"--analog",
                      "N=VOLTS",
                      "the voltage at analog input N, 0 to 7 (repeatable); by default 12.6 V on "
                      "the battery input 7 and 0 V on the others",
                      analog_option,
                      {}});
    scenario_add_kind("analog", SCENARIO_STATE, analog_kind);
}
