// The working configuration, the channel accessors into it and the value rules
// its setters apply. Nothing here reads flash or another module: the store
// (saved copy, defaults, flash writes) is the logger's.
#include "loggerConfig.h"

#include <string.h>

static LoggerConfig g_workingLoggerConfig;

LoggerConfig *getWorkingLoggerConfig(void) {
    return &g_workingLoggerConfig;
}

void setTextField(char *dest, const char *src, size_t size) {
    if (dest == NULL || size == 0) {
        return;
    }
    size_t i = 0;
    if (src != NULL) {
        for (; i + 1 < size && src[i] != '\0'; i++) {
            dest[i] = src[i];
        }
    }
    dest[i] = '\0';
}

// The entry `channel` of a channel table of the working copy, or NULL.
template <typename T, size_t N>
static T *channelAt(T (&table)[N], int channel) {
    return static_cast<unsigned int>(channel) < N ? &table[channel] : NULL;
}

ADCConfig *getADCConfigChannel(int channel) {
    return channelAt(g_workingLoggerConfig.ADCConfigs, channel);
}

PWMConfig *getPwmConfigChannel(int channel) {
    return channelAt(g_workingLoggerConfig.PWMConfigs, channel);
}

TimerConfig *getTimerConfigChannel(int channel) {
    return channelAt(g_workingLoggerConfig.TimerConfigs, channel);
}

ImuConfig *getImuConfigChannel(int channel) {
    return channelAt(g_workingLoggerConfig.ImuConfigs, channel);
}

GPIOConfig *getGpioConfigChannel(int channel) {
    return channelAt(g_workingLoggerConfig.GPIOConfigs, channel);
}

OBD2Config *getObd2Config(void) {
    return &g_workingLoggerConfig.OBD2Configs;
}

uint8_t filterAnalogScalingMode(uint8_t mode) {
    return (mode == SCALING_MODE_LINEAR || mode == SCALING_MODE_MAP) ? mode : SCALING_MODE_RAW;
}

uint8_t filterBgStreamingMode(uint8_t mode) {
    return mode == 0 ? 0 : 1;
}

uint8_t filterGpioMode(int value) {
    return value == CONFIG_GPIO_OUT ? CONFIG_GPIO_OUT : CONFIG_GPIO_IN;
}

uint8_t filterPwmOutputMode(int value) {
    return value == 0 ? 0 : 1;
}

uint8_t filterPwmLoggingMode(int value) {
    return (value == 0 || value == 1) ? static_cast<uint8_t>(value) : PWM_LOGGING_MODE_VOLTS;
}

uint8_t filterPulsePerRevolution(uint8_t pulsePerRev) {
    return pulsePerRev == 0 ? 1 : pulsePerRev;
}

uint16_t filterTimerDivider(uint16_t divider) {
    return (divider == 0 || divider == 1) ? divider : TIMER_SPEED_FAST;
}

uint8_t filterTimerMode(int mode) {
    return (mode == 0 || mode == 2 || mode == 3) ? static_cast<uint8_t>(mode)
                                                 : TIMER_MODE_FREQUENCY;
}

uint8_t filterImuChannel(int channel) {
    return (channel >= 0 && channel <= 3) ? static_cast<uint8_t>(channel) : 3;
}

uint8_t filterImuMode(int mode) {
    return (mode == 0 || mode == 2) ? static_cast<uint8_t>(mode) : IMU_MODE_NORMAL;
}

uint16_t filterPwmDutyCycle(int dutyCycle) {
    if (dutyCycle > 100) {
        return 100;
    }
    if (dutyCycle <= 0) {
        return 1;
    }
    return static_cast<uint16_t>(dutyCycle);
}

uint16_t filterPwmPeriod(int period) {
    if (period > 2000) {
        return 2000;
    }
    if (period <= 0) {
        return 1;
    }
    return static_cast<uint16_t>(period);
}

uint16_t filterPwmClockFrequency(uint16_t frequency) {
    if (frequency > 65000) {
        return 65000;
    }
    if (frequency < 10) {
        return 10;
    }
    return frequency;
}
