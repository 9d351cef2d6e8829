// Digital inputs and PWM outputs: read 0 until the GPIO and PWM modules are part
// of the firmware; then forward to GPIO_get and get_pwm_sample.
#include "channelGetters.h"

int32_t channel_get_gpio(int channelIndex) {
    (void)channelIndex;
    return 0;
}

float channel_get_pwm(int channelIndex) {
    (void)channelIndex;
    return 0.0f;
}
