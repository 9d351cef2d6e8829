#include "imu.h"

#include "imu_chip.h"

Filter g_imu_filter[IMU_CHANNELS];

static void init_filters(const ImuConfig configs[CONFIG_IMU_CHANNELS]) {
    for (int i = 0; i < IMU_CHANNELS; i++) {
        init_filter(&g_imu_filter[i], configs[i].filterAlpha);
    }
}

int imu_init(const ImuConfig configs[CONFIG_IMU_CHANNELS]) {
    imu_chip_init();
    init_filters(configs);
    return 1;
}

int imu_soft_init(const ImuConfig configs[CONFIG_IMU_CHANNELS]) {
    init_filters(configs);
    return 1;
}

int imu_read(int channel) {
    if (channel < 0 || channel >= IMU_CHANNELS) {
        return 0;
    }
    return imu_chip_read(channel);
}

void imu_sample_all(void) {
    for (int i = 0; i < IMU_CHANNELS; i++) {
        update_filter(&g_imu_filter[i], imu_read(i));
    }
}

float imu_read_value(uint8_t channel, ImuConfig *ic) {
    (void)channel;
    // The configuration messages keep physicalChannel within 0..3.
    const uint8_t p = ic->physicalChannel < IMU_CHANNELS ? ic->physicalChannel : IMU_CHANNEL_YAW;
    const int32_t raw = g_imu_filter[p].current_value;
    const float value = (float)(raw - ic->zeroValue) / imu_chip_counts_per_unit(p);
    switch (ic->mode) {
        case IMU_MODE_NORMAL:
            return value;
        case IMU_MODE_INVERTED:
            return -value;
        default:
            return 0.0f;
    }
}

float get_imu_sample(int channelId) {
    ImuConfig *config = getImuConfigChannel(channelId);
    return config == NULL ? 0.0f : imu_read_value((uint8_t)channelId, config);
}

void imu_calibrate_zero(void) {
    for (int c = 0; c < IMU_CHANNELS; c++) {
        ImuConfig *ic = getImuConfigChannel(c);
        const int p = ic->physicalChannel < IMU_CHANNELS ? ic->physicalChannel : IMU_CHANNEL_YAW;
        for (int i = 0; i < IMU_CALIBRATION_SAMPLES; i++) {
            update_filter(&g_imu_filter[p], imu_read(p));
        }
        int32_t zero = g_imu_filter[p].current_value;
        if (c == IMU_CHANNEL_Z) {
            // The vertical axis keeps gravity: a level unit reads +1 g after it.
            const float countsPerUnit = imu_chip_counts_per_unit(p);
            const float z = ic->mode == IMU_MODE_INVERTED ? (float)zero + countsPerUnit
                                                          : (float)zero - countsPerUnit;
            zero = (int32_t)z;
        }
        ic->zeroValue = (int16_t)zero;
    }
}
