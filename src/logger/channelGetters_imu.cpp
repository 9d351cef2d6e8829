// Accelerometer family: the logical channels (get_imu_sample) and the
// background sampling of the physical channels' filters (imu_sample_all).
#include "channelGetters.h"
#include "imu.h"

float channel_get_imu(int channelIndex) {
    return get_imu_sample(channelIndex);
}

void channel_imu_sample_all(void) {
    imu_sample_all();
}
