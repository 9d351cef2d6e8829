#include "configStore.h"

#include <string.h>

#include "memory.h"
#include "modp_numtoa.h"
#include "printk.h"
#include "sampleRate.h"

#include "virtual_channel.h"

const LoggerConfig *getSavedLoggerConfig(void) {
    return static_cast<const LoggerConfig *>(memory_region(FLASH_CONFIG_ADDRESS));
}

void sPrintStrInt(char *dest, const char *str, int i) {
    size_t len = strlen(str);
    memcpy(dest, str, len);
    modp_itoa10(i, dest + len);
}

static void setChannel(ChannelConfig *cfg, const char *label, const char *units, float min,
                       float max, uint16_t sampleRate, uint8_t precision, uint8_t flags) {
    setTextField(cfg->label, label, sizeof(cfg->label));
    setTextField(cfg->units, units, sizeof(cfg->units));
    cfg->min = min;
    cfg->max = max;
    cfg->sampleRate = sampleRate;
    cfg->precision = precision;
    cfg->flags = flags;
}

static void setNumberedLabel(ChannelConfig *cfg, const char *prefix, int number) {
    // The longest numbered label, "OBD2 Pid 20", fits the field exactly.
    char label[DEFAULT_LABEL_LENGTH + 4];
    sPrintStrInt(label, prefix, number);
    setTextField(cfg->label, label, sizeof(cfg->label));
}

static void resetTimeConfig(TimeConfig *c, const char *label, TimeType tt) {
    setChannel(&c->cfg, label, "ms", 0, 0, SAMPLE_1Hz, 0, CHANNEL_FLAG_ALWAYS_SAMPLE);
    c->tt = tt;
}

static void resetAdcConfig(ADCConfig *c, int index) {
    if (index == ADC_BATTERY_CHANNEL) {
        setChannel(&c->cfg, "Battery", "Volts", 0, 20, SAMPLE_1Hz, 2, 0);
    } else {
        setChannel(&c->cfg, "", "Volts", 0, 5, SAMPLE_DISABLED, 2, 0);
        setNumberedLabel(&c->cfg, "Analog", index + 1);
    }
    c->linearScaling = 1;
    c->linearOffset = 0;
    c->filterAlpha = 1;
    c->calibration = 1;
    c->scalingMode = SCALING_MODE_LINEAR;
    const float points[ANALOG_SCALING_BINS] = {0, 1.25f, 2.5f, 3.75f, 5};
    for (int i = 0; i < ANALOG_SCALING_BINS; i++) {
        c->scalingMap.rawValues[i] = points[i];
        c->scalingMap.scaledValues[i] = points[i];
    }
}

static void resetPwmConfig(PWMConfig *c, int index) {
    setChannel(&c->cfg, "", "", 0, 100, SAMPLE_DISABLED, 0, 0);
    setNumberedLabel(&c->cfg, "PWM", index + 1);
    c->outputMode = PWM_OUTPUT_MODE_FREQUENCY;
    c->loggingMode = PWM_LOGGING_MODE_DUTY;
    c->startupDutyCycle = 50;
    c->startupPeriod = 100;
}

static void resetGpioConfig(GPIOConfig *c, int index) {
    setChannel(&c->cfg, "", "", 0, 1, SAMPLE_DISABLED, 1, 0);
    setNumberedLabel(&c->cfg, "GPIO", index + 1);
    c->mode = CONFIG_GPIO_IN;
}

static void resetTimerConfig(TimerConfig *c, int index) {
    static const char *const labels[CONFIG_TIMER_CHANNELS] = {"RPM", "RPM2", "RPM3"};
    setChannel(&c->cfg, labels[index], "", 0, index == 0 ? 10000 : 1000, SAMPLE_DISABLED, 0, 0);
    c->slowTimerEnabled = 0;
    c->mode = TIMER_MODE_RPM;
    c->filterAlpha = 1;
    c->pulsePerRevolution = 1;
    c->timerSpeed = TIMER_SPEED_MEDIUM;
}

static void resetImuConfig(ImuConfig *c, int index) {
    static const char *const labels[CONFIG_IMU_CHANNELS] = {"AccelX", "AccelY", "AccelZ", "Yaw"};
    if (index == IMU_CHANNEL_YAW) {
        setChannel(&c->cfg, labels[index], "Deg/Sec", -300, 300, SAMPLE_25Hz, 1, 0);
        c->zeroValue = 1862;
    } else {
        setChannel(&c->cfg, labels[index], "G", -3, 3, SAMPLE_25Hz, 2, 0);
        c->zeroValue = 2048;
    }
    c->mode = IMU_MODE_NORMAL;
    c->physicalChannel = static_cast<uint8_t>(index);
    c->filterAlpha = 0.1f;
}

static void resetObd2Config(OBD2Config *c) {
    c->enabled = 0;
    c->obd2SampleRate = SAMPLE_10Hz;
    c->enabledPids = 0;
    for (int i = 0; i < OBD2_CHANNELS; i++) {
        setNumberedLabel(&c->pids[i].cfg, "OBD2 Pid ", i + 1);
    }
}

static void resetGpsConfig(GPSConfig *c) {
    setChannel(&c->latitude, "Latitude", "Degrees", -180, 180, SAMPLE_10Hz, 6, 0);
    setChannel(&c->longitude, "Longitude", "Degrees", -180, 180, SAMPLE_10Hz, 6, 0);
    setChannel(&c->speed, "Speed", "MPH", 0, 150, SAMPLE_10Hz, 2, 0);
    setChannel(&c->distance, "Distance", "Miles", 0, 0, SAMPLE_10Hz, 3, 0);
    setChannel(&c->altitude, "Altitude", "Feet", 0, 4000, SAMPLE_10Hz, 1, 0);
    setChannel(&c->satellites, "GPSSats", "", 0, 20, SAMPLE_10Hz, 0, 0);
    setChannel(&c->quality, "GPSQual", "", 0, 5, SAMPLE_10Hz, 0, 0);
    setChannel(&c->DOP, "GPSDOP", "", 0, 20, SAMPLE_10Hz, 1, 0);
}

static void resetLapConfig(LapConfig *c) {
    setChannel(&c->lapCountCfg, "LapCount", "", 0, 0, SAMPLE_10Hz, 0, 0);
    setChannel(&c->lapTimeCfg, "LapTime", "Min", 0, 0, SAMPLE_10Hz, 4, 0);
    setChannel(&c->sectorCfg, "Sector", "", 0, 0, SAMPLE_10Hz, 4, 0);
    setChannel(&c->sectorTimeCfg, "SectorTime", "Min", 0, 0, SAMPLE_10Hz, 4, 0);
    setChannel(&c->predTimeCfg, "PredTime", "Min", 0, 0, SAMPLE_5Hz, 4, 0);
    setChannel(&c->elapsed_time_cfg, "ElapsedTime", "Min", 0, 0, SAMPLE_10Hz, 4, 0);
    setChannel(&c->current_lap_cfg, "CurrentLap", "", 0, 0, SAMPLE_10Hz, 0, 0);
}

static void resetConnectivityConfig(ConnectivityConfig *c) {
    BluetoothConfig *bt = &c->bluetoothConfig;
    bt->btEnabled = 1;
    setTextField(bt->deviceName, DEFAULT_BT_DEVICE_NAME, sizeof(bt->deviceName));
    setTextField(bt->passcode, DEFAULT_BT_PASSCODE, sizeof(bt->passcode));
    bt->baudRate = DEFAULT_BT_BAUD;

    CellularConfig *cell = &c->cellularConfig;
    cell->cellEnabled = 0;
    setTextField(cell->apnHost, DEFAULT_APN_HOST, sizeof(cell->apnHost));
    setTextField(cell->apnUser, "", sizeof(cell->apnUser));
    setTextField(cell->apnPass, "", sizeof(cell->apnPass));

    TelemetryConfig *tel = &c->telemetryConfig;
    tel->backgroundStreaming = 1;
    setTextField(tel->telemetryDeviceId, "", sizeof(tel->telemetryDeviceId));
    setTextField(tel->telemetryServerHost, DEFAULT_TELEMETRY_SERVER_HOST,
                 sizeof(tel->telemetryServerHost));
}

static void resetLoggerConfig(LoggerConfig *config) {
    // Every field and padding byte is written, except the two bytes after the PWM
    // clock and the reserved bytes after the first, which keep what they held.
    uint8_t keptPadding[sizeof(config->padding1)];
    char keptReserved[LOGGER_CONFIG_PADDING_LENGTH];
    memcpy(keptPadding, config->padding1, sizeof(keptPadding));
    memcpy(keptReserved, config->padding_data, sizeof(keptReserved));
    memset(config, 0, sizeof(*config));
    memcpy(config->padding1, keptPadding, sizeof(keptPadding));
    memcpy(config->padding_data + 1, keptReserved + 1, sizeof(keptReserved) - 1);
    config->padding_data[0] = 0;

    config->TwpVersionInfo = g_firmwareVersion;
    config->PWMClockFrequency = 20000;
    resetTimeConfig(&config->TimeConfigs[0], "Interval", TimeType_Uptime);
    resetTimeConfig(&config->TimeConfigs[1], "Utc", TimeType_UtcMillis);
    for (int i = 0; i < CONFIG_ADC_CHANNELS; i++) {
        resetAdcConfig(&config->ADCConfigs[i], i);
    }
    for (int i = 0; i < CONFIG_PWM_CHANNELS; i++) {
        resetPwmConfig(&config->PWMConfigs[i], i);
    }
    for (int i = 0; i < CONFIG_GPIO_CHANNELS; i++) {
        resetGpioConfig(&config->GPIOConfigs[i], i);
    }
    for (int i = 0; i < CONFIG_TIMER_CHANNELS; i++) {
        resetTimerConfig(&config->TimerConfigs[i], i);
    }
    for (int i = 0; i < CONFIG_IMU_CHANNELS; i++) {
        resetImuConfig(&config->ImuConfigs[i], i);
    }
    config->CanConfig.enabled = 1;
    config->CanConfig.baud[0] = 500000;
    resetObd2Config(&config->OBD2Configs);
    resetGpsConfig(&config->GPSConfigs);
    resetLapConfig(&config->LapConfigs);
    config->TrackConfigs.radius = 0.0001f;
    config->TrackConfigs.auto_detect = 1;
    resetConnectivityConfig(&config->ConnectivityConfigs);
}

static void terminateChannel(ChannelConfig *cfg) {
    cfg->label[sizeof(cfg->label) - 1] = '\0';
    cfg->units[sizeof(cfg->units) - 1] = '\0';
}

// A loaded image may come from a write that stopped part way; its text fields are
// kept terminated and its PID count within the table, so no reader runs past them.
static void sanitizeLoggerConfig(LoggerConfig *config) {
    for (TimeConfig &c : config->TimeConfigs) {
        terminateChannel(&c.cfg);
    }
    for (ADCConfig &c : config->ADCConfigs) {
        terminateChannel(&c.cfg);
    }
    for (PWMConfig &c : config->PWMConfigs) {
        terminateChannel(&c.cfg);
    }
    for (GPIOConfig &c : config->GPIOConfigs) {
        terminateChannel(&c.cfg);
    }
    for (TimerConfig &c : config->TimerConfigs) {
        terminateChannel(&c.cfg);
    }
    for (ImuConfig &c : config->ImuConfigs) {
        terminateChannel(&c.cfg);
    }
    for (PidConfig &c : config->OBD2Configs.pids) {
        terminateChannel(&c.cfg);
    }
    if (config->OBD2Configs.enabledPids > OBD2_CHANNELS) {
        config->OBD2Configs.enabledPids = OBD2_CHANNELS;
    }
    for (auto member : kGpsChannels) {
        terminateChannel(&(config->GPSConfigs.*member));
    }
    for (auto member : kLapChannels) {
        terminateChannel(&(config->LapConfigs.*member));
    }
    ConnectivityConfig *conn = &config->ConnectivityConfigs;
    conn->bluetoothConfig.deviceName[BT_DEVICE_NAME_LENGTH - 1] = '\0';
    conn->bluetoothConfig.passcode[BT_PASSCODE_LENGTH - 1] = '\0';
    conn->cellularConfig.apnHost[CELL_APN_HOST_LENGTH - 1] = '\0';
    conn->cellularConfig.apnUser[CELL_APN_USER_LENGTH - 1] = '\0';
    conn->cellularConfig.apnPass[CELL_APN_PASS_LENGTH - 1] = '\0';
    conn->telemetryConfig.telemetryDeviceId[DEVICE_ID_LENGTH - 1] = '\0';
    conn->telemetryConfig.telemetryServerHost[TELEMETRY_SERVER_HOST_LENGTH - 1] = '\0';
}

int flashLoggerConfig(void) {
    // The version is the record's validity field: a write cut short leaves it
    // erased, and the next start takes it for a version change.
    return memory_flash_record(FLASH_CONFIG_ADDRESS, getWorkingLoggerConfig(), sizeof(LoggerConfig),
                               offsetof(LoggerConfig, TwpVersionInfo), sizeof(VersionInfo));
}

int flash_default_logger_config(void) {
    resetLoggerConfig(getWorkingLoggerConfig());
    int result = flashLoggerConfig();
    printk_str_msg(INFO, "flashing default config: ", result == 0 ? "win" : "fail");
    return result;
}

void initialize_logger_config(void) {
    const LoggerConfig *saved = getSavedLoggerConfig();
    if (versionChanged(&saved->TwpVersionInfo)) {
        printk(INFO, "major/minor version changed\r\n");
        if (flash_default_logger_config() != 0) {
            // The region holds a partial or foreign image: run on the defaults,
            // which the working copy already holds, rather than on that image.
            return;
        }
    }
    memcpy(getWorkingLoggerConfig(), saved, sizeof(LoggerConfig));
    sanitizeLoggerConfig(getWorkingLoggerConfig());
}

static size_t enabled(const ChannelConfig *cfg) {
    return cfg->sampleRate != SAMPLE_DISABLED ? 1 : 0;
}

size_t get_enabled_channel_count(const LoggerConfig *config) {
    if (config == NULL) {
        return 0;
    }
    size_t count = 0;
    for (const TimeConfig &c : config->TimeConfigs) {
        count += enabled(&c.cfg);
    }
    for (const ImuConfig &c : config->ImuConfigs) {
        count += enabled(&c.cfg);
    }
    for (const ADCConfig &c : config->ADCConfigs) {
        count += enabled(&c.cfg);
    }
    for (const TimerConfig &c : config->TimerConfigs) {
        count += enabled(&c.cfg);
    }
    for (const GPIOConfig &c : config->GPIOConfigs) {
        count += enabled(&c.cfg);
    }
    for (const PWMConfig &c : config->PWMConfigs) {
        count += enabled(&c.cfg);
    }
    size_t pids = config->OBD2Configs.enabledPids;
    if (pids > OBD2_CHANNELS) {
        pids = OBD2_CHANNELS;
    }
    for (size_t i = 0; i < pids; i++) {
        count += enabled(&config->OBD2Configs.pids[i].cfg);
    }
    size_t virtualCount = get_virtual_channel_count();
    for (size_t i = 0; i < virtualCount; i++) {
        const VirtualChannel *vc = get_virtual_channel(i);
        if (vc != NULL) {
            count += enabled(&vc->config);
        }
    }
    for (auto member : kGpsChannels) {
        count += enabled(&(config->GPSConfigs.*member));
    }
    for (auto member : kLapChannels) {
        count += enabled(&(config->LapConfigs.*member));
    }
    return count;
}

