#include "ADC.h"

Filter g_adc_filter[ADC_CHANNELS];
float g_adc_calibrations[ADC_CHANNELS];

int ADC_init(const ADCConfig configs[CONFIG_ADC_CHANNELS]) {
    for (unsigned int i = 0; i < ADC_CHANNELS; i++) {
        const ADCConfig *config = &configs[i];
        init_filter(&g_adc_filter[i], config->filterAlpha);
        g_adc_calibrations[i] = config->calibration;
    }
    ADC_device_init();
    return 1;
}

void ADC_sample_all(void) {
    unsigned int counts[ADC_CHANNELS] = {0};
    ADC_device_sample_all(&counts[0], &counts[1], &counts[2], &counts[3], &counts[4], &counts[5],
                          &counts[6], &counts[7]);
    for (unsigned int i = 0; i < ADC_CHANNELS; i++) {
        update_filter(&g_adc_filter[i], (int32_t)counts[i]);
    }
}

float ADC_read(unsigned int channel) {
    if (channel >= ADC_CHANNELS) {
        return 0.0f;
    }
    const float counts = (float)g_adc_filter[channel].current_value;
    return counts * ADC_device_get_channel_scaling(channel) * g_adc_calibrations[channel];
}

float get_mapped_value(float value, const ScalingMap *scalingMap) {
    int bin = ANALOG_SCALING_BINS - 1;
    // Searches down from the top for the highest raw value not above the input, so the raw values
    // must ascend. The negated test also rejects NaN at each bin, which then gets the first scaled
    // value.
    while (bin >= 0 && !(scalingMap->rawValues[bin] <= value)) {
        bin--;
    }
    if (bin < 0) {
        return scalingMap->scaledValues[0];
    }
    if (bin == ANALOG_SCALING_BINS - 1) {
        return scalingMap->scaledValues[ANALOG_SCALING_BINS - 1];
    }
    // The search passed bin + 1, so its raw value is above the input and the interval has width.
    // Between 1 -> 10 and 2 -> 20, an input of 1.5 gives 15.
    return LinearInterpolate(value, scalingMap->rawValues[bin], scalingMap->scaledValues[bin],
                             scalingMap->rawValues[bin + 1], scalingMap->scaledValues[bin + 1]);
}

float get_analog_sample(int channelId) {
    const ADCConfig *config = getADCConfigChannel(channelId);
    if (config == NULL) {
        return -1.0f;
    }
    const float volts = ADC_read((unsigned int)channelId);
    switch (config->scalingMode) {
        case SCALING_MODE_RAW:
            return volts;
        case SCALING_MODE_LINEAR:
            return volts * config->linearScaling;
        case SCALING_MODE_MAP:
            return get_mapped_value(volts, &config->scalingMap);
        default:
            return -1.0f;
    }
}
