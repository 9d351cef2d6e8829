// Digital ports (GPIO_get) and PWM outputs (get_pwm_sample).
#include "GPIO.h"
#include "PWM.h"
#include "channelGetters.h"

int32_t channel_get_gpio(int channelIndex) {
    return GPIO_get(channelIndex);
}

float channel_get_pwm(int channelIndex) {
    return get_pwm_sample(channelIndex);
}
