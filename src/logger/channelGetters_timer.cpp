// Timer inputs: the channel value by the channel's mode (get_timer_sample).
#include "channelGetters.h"
#include "timer.h"

float channel_get_timer(int channelIndex) {
    return get_timer_sample(channelIndex);
}
