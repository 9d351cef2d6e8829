// Rate codes for whole families of channels at once, for the sampling tests and
// the logger task's benchmark.
#pragma once

#include <stdint.h>

#include "loggerConfig.h"

// Every analog, accelerometer, timer, digital and PWM channel.
inline void set_input_output_rates(LoggerConfig *c, uint16_t code) {
    for (auto &a : c->ADCConfigs)
        a.cfg.sampleRate = code;
    for (auto &i : c->ImuConfigs)
        i.cfg.sampleRate = code;
    for (auto &t : c->TimerConfigs)
        t.cfg.sampleRate = code;
    for (auto &g : c->GPIOConfigs)
        g.cfg.sampleRate = code;
    for (auto &p : c->PWMConfigs)
        p.cfg.sampleRate = code;
}

// Every channel of the record: time, inputs and outputs, GPS and lap.
inline void set_every_channel_rate(LoggerConfig *c, uint16_t code) {
    for (auto &t : c->TimeConfigs)
        t.cfg.sampleRate = code;
    set_input_output_rates(c, code);
    ChannelConfig *gps = &c->GPSConfigs.latitude;
    for (int i = 0; i < CONFIG_GPS_CHANNELS; i++)
        gps[i].sampleRate = code;
    ChannelConfig *lap = &c->LapConfigs.lapCountCfg;
    for (int i = 0; i < CONFIG_LAP_CHANNELS; i++)
        lap[i].sampleRate = code;
}
