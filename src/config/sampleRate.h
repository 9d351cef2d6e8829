// Sample-rate codes: the number of 200 Hz ticks between two samples of a channel.
#pragma once

#include <stdint.h>

#include "loggerConfig.h"

enum sample_rate_code {
    SAMPLE_DISABLED = 0,
    SAMPLE_200Hz = 1,
    SAMPLE_100Hz = 2,
    SAMPLE_50Hz = 4,
    SAMPLE_25Hz = 8,
    SAMPLE_10Hz = 20,
    SAMPLE_5Hz = 40,
    SAMPLE_1Hz = 200,
};

// Rate in Hz to code; an unsupported rate (0 included) gives 0, a disabled channel.
int encodeSampleRate(int sampleRate);
// Code to rate in Hz; an unknown code (0 included) gives 0.
int decodeSampleRate(int sampleRateCode);

// True when `contender` is a faster rate than `champ` (0 is slower than any rate).
bool isHigherSampleRate(int contender, int champ);
// The faster of the two codes; `b` on a tie.
int getHigherSampleRate(int a, int b);
// The fastest rate the telemetry stream may carry: 10 Hz over the cellular link,
// 50 Hz otherwise.
int getConnectivitySampleRateLimit(void);
