/*
 * Brings up the PWM outputs from their configuration and turns their state into logger samples.
 * PWM_init must run first, since it enables the controller that the other calls address. The
 * start-up period and duty cycle are used only there; a later PWM_update_config applies nothing
 * but the output mode.
 */
#include "PWM.h"

#include "PWM_device.h"

int PWM_init(uint16_t clockFrequency, const PWMConfig configs[CONFIG_PWM_CHANNELS]) {
    PWM_device_init();
    // Every channel runs from this clock, so it is set before the channels are enabled.
    PWM_set_clock_frequency(clockFrequency);
    for (unsigned int i = 0; i < PWM_CHANNELS; i++) {
        const PWMConfig *c = &configs[i];
        PWM_device_channel_init(i, c->startupPeriod, c->startupDutyCycle);
    }
    PWM_device_channel_start_all();
    for (unsigned int i = 0; i < PWM_CHANNELS; i++) {
        // This second write goes through the setter that holds the duty within 1..100, so a
        // configured 0 ends up as 1.
        PWM_device_set_duty_cycle(i, configs[i].startupDutyCycle);
    }
    PWM_update_config(configs);
    return 1;
}

void PWM_set_clock_frequency(uint16_t frequency) {
    // A setting of 100 gives a 10000 Hz clock, and a period of 100 ticks then gives a 100 Hz
    // output.
    PWM_device_set_clock_frequency((uint32_t)frequency * 100u);
}

void PWM_set_duty_cycle(unsigned int channel, uint16_t duty) {
    PWM_device_set_duty_cycle(channel, duty);
}

uint16_t PWM_get_duty_cycle(unsigned int channel) {
    return PWM_device_get_duty_cycle(channel);
}

void PWM_channel_set_period(unsigned int channel, uint16_t period) {
    PWM_device_channel_set_period(channel, period);
}

uint16_t PWM_channel_get_period(unsigned int channel) {
    return PWM_device_channel_get_period(channel);
}

void PWM_channel_enable_analog(unsigned int channel, int enabled) {
    PWM_device_channel_enable_analog(channel, enabled);
}

int PWM_update_config(const PWMConfig configs[CONFIG_PWM_CHANNELS]) {
    for (unsigned int i = 0; i < PWM_CHANNELS; i++) {
        PWM_channel_enable_analog(i, configs[i].outputMode == PWM_OUTPUT_MODE_ANALOG);
    }
    return 1;
}

float get_pwm_sample(int channelId) {
    const PWMConfig *c = getPwmConfigChannel(channelId);
    if (c == NULL) {
        return -1.0f;
    }
    const unsigned int channel = (unsigned int)channelId;
    switch (c->loggingMode) {
        case PWM_LOGGING_MODE_PERIOD:
            return (float)PWM_channel_get_period(channel);
        case PWM_LOGGING_MODE_DUTY_CYCLE:
            return (float)PWM_get_duty_cycle(channel);
        case PWM_LOGGING_MODE_VOLTS:
            // A duty cycle of 50 logs as 50 x 0.05 = 2.5 V.
            return (float)((double)PWM_get_duty_cycle(channel) * PWM_VOLTS_PER_DUTY);
        default:
            return -1.0f;
    }
}
