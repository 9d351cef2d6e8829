// Timer inputs: read 0 until the timer module is part of the firmware; then
// forward to get_timer_sample.
#include "channelGetters.h"

float channel_get_timer(int channelIndex) {
    (void)channelIndex;
    return 0.0f;
}
