#include "sampleRate.h"

#include <stddef.h>

namespace {

struct RateCode {
    int hz;
    int code;
};

const RateCode kRates[] = {
    {200, SAMPLE_200Hz}, {100, SAMPLE_100Hz}, {50, SAMPLE_50Hz}, {25, SAMPLE_25Hz},
    {10, SAMPLE_10Hz},   {5, SAMPLE_5Hz},     {1, SAMPLE_1Hz},
};

}  // namespace

int encodeSampleRate(int sampleRate) {
    for (const RateCode &r : kRates) {
        if (r.hz == sampleRate) {
            return r.code;
        }
    }
    return SAMPLE_DISABLED;
}

int decodeSampleRate(int sampleRateCode) {
    for (const RateCode &r : kRates) {
        if (r.code == sampleRateCode) {
            return r.hz;
        }
    }
    return 0;
}

bool isHigherSampleRate(int contender, int champ) {
    if (contender == SAMPLE_DISABLED) {
        return false;
    }
    if (champ == SAMPLE_DISABLED) {
        return true;
    }
    return contender < champ;
}

int getHigherSampleRate(int a, int b) {
    return isHigherSampleRate(a, b) ? a : b;
}

int getConnectivitySampleRateLimit(void) {
    const LoggerConfig *config = getWorkingLoggerConfig();
    return config->ConnectivityConfigs.cellularConfig.cellEnabled ? SAMPLE_10Hz : SAMPLE_50Hz;
}
