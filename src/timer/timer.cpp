#include "timer.h"

#include "timer_device.h"

Filter g_timer_filter[TIMER_CHANNELS];

int timer_init(const TimerConfig configs[CONFIG_TIMER_CHANNELS]) {
    for (unsigned int i = 0; i < TIMER_CHANNELS; i++) {
        const TimerConfig *config = &configs[i];
        timer_device_init((int)i, config->timerSpeed, config->slowTimerEnabled ? 1u : 0u);
        init_filter(&g_timer_filter[i], config->filterAlpha);
    }
    return 1;
}

uint32_t timer_get_raw(unsigned int channel) {
    return timer_device_get_period(channel);
}

uint32_t timer_get_usec(unsigned int channel) {
    if (channel >= TIMER_CHANNELS) {
        return 0;
    }
    const uint32_t usec = timer_device_get_usec(channel);
    // Periods fit in 31 bits (at most 65535 ticks of 21.3 us).
    return (uint32_t)update_filter(&g_timer_filter[channel], (int32_t)usec);
}

uint32_t timer_get_ms(unsigned int channel) {
    return timer_get_usec(channel) / 1000u;
}

uint32_t timer_get_hz(unsigned int channel) {
    const uint32_t usec = timer_get_usec(channel);
    // A period above 1000000 us truncates to 0 Hz, the same result as a period of 0.
    return usec == 0 ? 0 : 1000000u / usec;
}

// Built on whole hertz: a 7000 us period gives 142 Hz and so 8520 RPM, not 8571.
uint32_t timer_get_rpm(unsigned int channel) {
    return timer_get_hz(channel) * 60u;
}

uint32_t timer_get_count(unsigned int channel) {
    return channel < TIMER_CHANNELS ? timer_device_get_count(channel) : 0;
}

void timer_reset_count(unsigned int channel) {
    if (channel < TIMER_CHANNELS) {
        timer_device_reset_count(channel);
    }
}

float get_timer_sample(int channelId) {
    const TimerConfig *config = getTimerConfigChannel(channelId);
    if (config == NULL) {
        return -1.0f;
    }
    const unsigned int channel = (unsigned int)channelId;
    const uint32_t ppr = config->pulsePerRevolution;
    uint32_t value;
    switch (config->mode) {
        case TIMER_MODE_RPM:
            value = ppr ? timer_get_rpm(channel) / ppr : 0;
            break;
        case TIMER_MODE_FREQUENCY:
            value = ppr ? timer_get_hz(channel) / ppr : 0;
            break;
        case TIMER_MODE_PERIOD_MS:
            // Periods multiply where rates divide: with ppr 2, 5 ms between pulses becomes 10 ms
            // per revolution.
            value = timer_get_ms(channel) * ppr;
            break;
        case TIMER_MODE_PERIOD_USEC:
            value = timer_get_usec(channel) * ppr;
            break;
        default:
            return -1.0f;
    }
    return (float)value;
}
