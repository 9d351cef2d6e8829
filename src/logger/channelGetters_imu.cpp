// Accelerometer family: reads 0 until the accelerometer module is part of the
// firmware; then forward to get_imu_sample and imu_sample_all.
#include "channelGetters.h"

float channel_get_imu(int channelIndex) {
    (void)channelIndex;
    return 0.0f;
}

void channel_imu_sample_all(void) {}
