/*
 * Moves the logger configuration between its flash record and the working copy, and makes the
 * factory values. At start, initialize_logger_config checks the stored record and its version; it
 * either writes and adopts the factory settings or copies the record and repairs it field by
 * field. resetLoggerConfig serves both paths, as the content of a new record and as the reference
 * a repair takes its values from. Repairs change only the copy in memory, and flashLoggerConfig is
 * what stores the working copy.
 */
#include "configStore.h"

#include <string.h>

#include "channelFamilies.h"
#include "kernel.h"
#include "memory.h"
#include "modp_numtoa.h"
#include "printk.h"
#include "sampleRate.h"

// The cast gives the stored bytes a type without checking them. initialize_logger_config tests the
// record and its version before it copies from here.
const LoggerConfig *getSavedLoggerConfig(void) {
    return static_cast<const LoggerConfig *>(memory_region(FLASH_CONFIG_ADDRESS));
}

// Takes no buffer size: the destination must hold the text, the digits and a terminator. "OBD2 Pid
// " with 20 needs 9 + 2 + 1 = 12 bytes.
void sPrintStrInt(char *dest, const char *str, int i) {
    size_t len = strlen(str);
    memcpy(dest, str, len);
    modp_itoa10(i, dest + len);
}

// Bluetooth and background streaming start on, cellular starts off.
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
    // Both saves must come before the memset, which clears the whole structure.
    memcpy(keptPadding, config->padding1, sizeof(keptPadding));
    memcpy(keptReserved, config->padding_data, sizeof(keptReserved));
    // Zero is also the default of the fields not set below, such as the track and the settings of
    // the OBD-II PIDs other than their labels.
    memset(config, 0, sizeof(*config));
    memcpy(config->padding1, keptPadding, sizeof(keptPadding));
    memcpy(config->padding_data + 1, keptReserved + 1, sizeof(keptReserved) - 1);
    config->padding_data[0] = 0;

    // Stamps the image with the running firmware's version, which versionChanged looks at on the
    // next start.
    config->TwpVersionInfo = g_firmwareVersion;
    config->PWMClockFrequency = 20000;
    // Must follow the memset, which would wipe the channel defaults.
    channel_families_reset(config);
    config->CanConfig.enabled = 1;
    config->CanConfig.baud[0] = 500000;
    // In degrees of latitude: at 110574.27 m per degree this is about 11 m.
    config->TrackConfigs.radius = 0.0001f;
    config->TrackConfigs.auto_detect = 1;
    resetConnectivityConfig(&config->ConnectivityConfigs);
}

// --- The check of a loaded image ----------------------------------------------
//
// A loaded image whose version is right may still hold bytes no setter stores (a
// write that stopped part way under an older firmware, a damaged or edited
// image). Each field is checked against the values a setter can store; a field
// that fails gets its factory value, and the diagnostic log names the store and
// the field ("config: ADCConfigs[2].cfg.sampleRate: factory value"). Texts must
// end within their field. Precision and raw numbers a setter takes as they come
// (ids, zero values, PIDs) are kept.

namespace {

// At most this many fields are named one by one; the total follows.
constexpr int kNamedRepairs = 8;

// Carries the state of one walk over a configuration: the number of repairs and the dotted path of
// the place being checked. The walker pushes a path part before it checks a group of fields and
// pops it afterwards; the check methods replace a bad value and report it under the current path.
struct ConfigCheck {
    int repairs = 0;
    char path[64];  // the field being checked, "ADCConfigs[2].cfg."...
    size_t pathLength = 0;

    // Appends a part and, for an index of 0 or more, the index in brackets. On an empty path,
    // "ADCConfigs" with index 2 gives "ADCConfigs[2]" and a length of 13.
    void push(const char *part, int index = -1) {
        size_t n = strlen(part);
        // The 6 leaves room for the brackets, up to three digits and the terminator. A part that
        // does not fit is left out whole; this shortens the name in the log but does not affect
        // the check.
        if (pathLength + n + 6 >= sizeof(path)) {
            return;
        }
        memcpy(path + pathLength, part, n);
        pathLength += n;
        if (index >= 0) {
            path[pathLength++] = '[';
            modp_itoa10(index, path + pathLength);
            pathLength += strlen(path + pathLength);
            path[pathLength++] = ']';
        }
        path[pathLength] = '\0';
    }
    // Takes the length to return to, not a number of parts, so it also works when a push was left
    // out.
    void pop(size_t length) {
        pathLength = length;
        path[pathLength] = '\0';
    }

    // Reports `field` (under the current path) as replaced by its factory value.
    void repaired(const char *field) {
        // The count goes up on every repair, also past the named ones, so the total at the end is
        // complete.
        if (repairs++ < kNamedRepairs) {
            char line[96];
            // Keeps at least 32 of the 96 bytes for the field name and terminator. The path buffer
            // holds at most 63 characters, so the path itself is not cut.
            size_t at = pathLength < sizeof(line) - 32 ? pathLength : sizeof(line) - 32;
            memcpy(line, path, at);
            size_t n = strlen(field);
            // Cuts a long field name to what is left: after a path of 36 characters, 96 - 36 - 1 =
            // 59 remain.
            if (n > sizeof(line) - at - 1) {
                n = sizeof(line) - at - 1;
            }
            memcpy(line + at, field, n);
            line[at + n] = '\0';
            printk_str_msg(WARNING, "config: factory value for ", line);
        }
    }

    // The caller works out the validity from the current value, so this needs to know no ranges.
    // It assigns a whole T, which lets one call replace a number or an entire track.
    template <typename T>
    void check(T *field, const T &factory, bool valid, const char *name) {
        if (!valid) {
            *field = factory;
            repaired(name);
        }
    }
    // Refuses only NaN and infinities; any finite number is kept.
    void checkFloat(float *field, float factory, const char *name) {
        check(field, factory, __builtin_isfinite(*field), name);
    }
    template <typename T>
    void checkFlag(T *field, T factory, const char *name) {
        check(field, factory, *field == 0 || *field == 1, name);
    }
    void checkText(char *field, const char *factory, size_t size, const char *name) {
        // The search is limited to the field's size, so a text without a terminator is found
        // without reading into the next field.
        if (memchr(field, '\0', size) == NULL) {
            setTextField(field, factory, size);
            repaired(name);
        }
    }
};

// A decoded rate of 0 marks an unknown code, so the disabled code has to be accepted by its own
// test.
bool validRate(uint16_t code) {
    return code == SAMPLE_DISABLED || decodeSampleRate(code) != 0;
}

// Checks one channel's settings under the current path and then restores that path, so calls can
// follow each other under one prefix. Below "GPSConfigs.", a bad unit text of the speed channel is
// reported as "GPSConfigs.speed.units".
void checkChannel(ConfigCheck *c, ChannelConfig *cfg, const ChannelConfig &factory,
                  const char *name) {
    const size_t at = c->pathLength;
    c->push(name);
    c->push(".");
    c->checkText(cfg->label, factory.label, sizeof(cfg->label), "label");
    c->checkText(cfg->units, factory.units, sizeof(cfg->units), "units");
    c->checkFloat(&cfg->min, factory.min, "min");
    c->checkFloat(&cfg->max, factory.max, "max");
    c->check(&cfg->sampleRate, factory.sampleRate, validRate(cfg->sampleRate), "sampleRate");
    // Fails when a bit other than the always-sample flag is set.
    c->check(&cfg->flags, factory.flags, (cfg->flags & ~CHANNEL_FLAG_ALWAYS_SAMPLE) == 0,
             "flags");
    c->pop(at);
}

}  // namespace

// Walks the configuration group by group, repairs it in place and returns the number of fields
// replaced. A group starts with an empty path and ends with pop(0); a missing pop would put the
// old prefix in front of the names that follow.
static int checkLoggerConfig(LoggerConfig *config) {
    ConfigCheck c;
    c.path[0] = '\0';
    LoggerConfig *factory = static_cast<LoggerConfig *>(pvPortMalloc(sizeof(LoggerConfig)));
    // Remembered apart from the pointer, which may be set to the configuration itself below and
    // must then not be freed.
    const bool haveFactory = factory != NULL;
    if (haveFactory) {
        // resetLoggerConfig keeps some padding bytes, so it reads them first; fresh heap memory
        // has to be given a value before that.
        memset(factory, 0, sizeof(*factory));
        resetLoggerConfig(factory);
    } else {
        // No room for the factory image: the image is its own reference, so the
        // texts are still cut to their fields and nothing else changes.
        printk(ERR, "config: no memory for the factory values; texts checked only\r\n");
        factory = config;
    }

    // A value the filter returns unchanged is one a setter could have stored. The scaling mode,
    // duty cycle and period are tested the same way, which keeps the allowed ranges in the filters
    // alone.
    c.check(&config->PWMClockFrequency, factory->PWMClockFrequency,
            filterPwmClockFrequency(config->PWMClockFrequency) == config->PWMClockFrequency,
            "PWMClockFrequency");
    for (int i = 0; i < CONFIG_TIME_CHANNELS; i++) {
        TimeConfig *t = &config->TimeConfigs[i];
        const TimeConfig &f = factory->TimeConfigs[i];
        c.push("TimeConfigs", i);
        c.push(".");
        checkChannel(&c, &t->cfg, f.cfg, "cfg");
        c.check(&t->tt, f.tt, t->tt == TimeType_Uptime || t->tt == TimeType_UtcMillis, "tt");
        c.pop(0);
    }
    for (int i = 0; i < CONFIG_ADC_CHANNELS; i++) {
        ADCConfig *a = &config->ADCConfigs[i];
        const ADCConfig &f = factory->ADCConfigs[i];
        c.push("ADCConfigs", i);
        c.push(".");
        checkChannel(&c, &a->cfg, f.cfg, "cfg");
        c.checkFloat(&a->linearScaling, f.linearScaling, "linearScaling");
        c.checkFloat(&a->linearOffset, f.linearOffset, "linearOffset");
        c.checkFloat(&a->filterAlpha, f.filterAlpha, "filterAlpha");
        c.checkFloat(&a->calibration, f.calibration, "calibration");
        c.check(&a->scalingMode, f.scalingMode,
                filterAnalogScalingMode(a->scalingMode) == a->scalingMode, "scalingMode");
        // The curve points are checked one by one, so a bad point is replaced while its neighbours
        // stay. The log names the list but not the point.
        for (int b = 0; b < ANALOG_SCALING_BINS; b++) {
            c.checkFloat(&a->scalingMap.rawValues[b], f.scalingMap.rawValues[b],
                         "scalingMap.rawValues");
            c.checkFloat(&a->scalingMap.scaledValues[b], f.scalingMap.scaledValues[b],
                         "scalingMap.scaledValues");
        }
        c.pop(0);
    }
    for (int i = 0; i < CONFIG_PWM_CHANNELS; i++) {
        PWMConfig *p = &config->PWMConfigs[i];
        const PWMConfig &f = factory->PWMConfigs[i];
        c.push("PWMConfigs", i);
        c.push(".");
        checkChannel(&c, &p->cfg, f.cfg, "cfg");
        c.checkFlag(&p->outputMode, f.outputMode, "outputMode");
        c.check(&p->loggingMode, f.loggingMode, p->loggingMode <= PWM_LOGGING_MODE_VOLTS,
                "loggingMode");
        c.check(&p->startupDutyCycle, f.startupDutyCycle,
                filterPwmDutyCycle(p->startupDutyCycle) == p->startupDutyCycle,
                "startupDutyCycle");
        c.check(&p->startupPeriod, f.startupPeriod,
                filterPwmPeriod(p->startupPeriod) == p->startupPeriod, "startupPeriod");
        c.pop(0);
    }
    for (int i = 0; i < CONFIG_GPIO_CHANNELS; i++) {
        GPIOConfig *g = &config->GPIOConfigs[i];
        const GPIOConfig &f = factory->GPIOConfigs[i];
        c.push("GPIOConfigs", i);
        c.push(".");
        checkChannel(&c, &g->cfg, f.cfg, "cfg");
        c.checkFlag(&g->mode, f.mode, "mode");
        c.pop(0);
    }
    for (int i = 0; i < CONFIG_TIMER_CHANNELS; i++) {
        TimerConfig *t = &config->TimerConfigs[i];
        const TimerConfig &f = factory->TimerConfigs[i];
        c.push("TimerConfigs", i);
        c.push(".");
        checkChannel(&c, &t->cfg, f.cfg, "cfg");
        c.checkFlag(&t->slowTimerEnabled, f.slowTimerEnabled, "slowTimerEnabled");
        c.check(&t->mode, f.mode, t->mode <= TIMER_MODE_PERIOD_USEC, "mode");
        c.checkFloat(&t->filterAlpha, f.filterAlpha, "filterAlpha");
        // Zero is the one value refused here.
        c.check(&t->pulsePerRevolution, f.pulsePerRevolution, t->pulsePerRevolution != 0,
                "pulsePerRevolution");
        c.check(&t->timerSpeed, f.timerSpeed, t->timerSpeed <= TIMER_SPEED_FAST, "timerSpeed");
        c.pop(0);
    }
    for (int i = 0; i < CONFIG_IMU_CHANNELS; i++) {
        ImuConfig *m = &config->ImuConfigs[i];
        const ImuConfig &f = factory->ImuConfigs[i];
        c.push("ImuConfigs", i);
        c.push(".");
        checkChannel(&c, &m->cfg, f.cfg, "cfg");
        c.check(&m->mode, f.mode, m->mode <= IMU_MODE_INVERTED, "mode");
        // Only the range is tested: two logical channels may name the same physical channel.
        c.check(&m->physicalChannel, f.physicalChannel,
                m->physicalChannel < CONFIG_IMU_CHANNELS, "physicalChannel");
        c.checkFloat(&m->filterAlpha, f.filterAlpha, "filterAlpha");
        c.pop(0);
    }
    c.push("CanConfig.");
    c.checkFlag(&config->CanConfig.enabled, factory->CanConfig.enabled, "enabled");
    // Accepts 1 to 1000000 for the first rate, the entry the factory settings fill with 500000.
    c.check(&config->CanConfig.baud[0], factory->CanConfig.baud[0],
            config->CanConfig.baud[0] > 0 && config->CanConfig.baud[0] <= 1000000, "baud");
    c.pop(0);

    OBD2Config *obd = &config->OBD2Configs;
    c.push("OBD2Configs.");
    c.checkFlag(&obd->enabled, factory->OBD2Configs.enabled, "enabled");
    // Stricter than a channel's rate: validRate accepts the disabled code, so it is excluded
    // separately.
    c.check(&obd->obd2SampleRate, factory->OBD2Configs.obd2SampleRate,
            obd->obd2SampleRate != SAMPLE_DISABLED && validRate(obd->obd2SampleRate),
            "obd2SampleRate");
    // This is a count and not an index, so a value equal to OBD2_CHANNELS is valid.
    c.check(&obd->enabledPids, factory->OBD2Configs.enabledPids,
            obd->enabledPids <= OBD2_CHANNELS, "enabledPids");
    c.pop(0);
    // Covers the whole table and not just the enabled PIDs, so a slot enabled later has already
    // been checked.
    for (int i = 0; i < OBD2_CHANNELS; i++) {
        c.push("OBD2Configs.pids", i);
        c.push(".");
        checkChannel(&c, &obd->pids[i].cfg, factory->OBD2Configs.pids[i].cfg, "cfg");
        c.pop(0);
    }
    // The names serve the log only and must stand in the order of kGpsChannels, or a repair would
    // be reported under the wrong channel.
    static const char *const kGpsNames[CONFIG_GPS_CHANNELS] = {
        "latitude", "longitude", "speed", "distance", "altitude", "satellites", "quality", "DOP"};
    c.push("GPSConfigs.");
    for (int i = 0; i < CONFIG_GPS_CHANNELS; i++) {
        checkChannel(&c, &(config->GPSConfigs.*kGpsChannels[i]),
                     factory->GPSConfigs.*kGpsChannels[i], kGpsNames[i]);
    }
    c.pop(0);
    // Has to follow kLapChannels in the same way.
    static const char *const kLapNames[CONFIG_LAP_CHANNELS] = {
        "lapCountCfg", "lapTimeCfg",       "sectorCfg",      "sectorTimeCfg",
        "predTimeCfg", "elapsed_time_cfg", "current_lap_cfg"};
    c.push("LapConfigs.");
    for (int i = 0; i < CONFIG_LAP_CHANNELS; i++) {
        checkChannel(&c, &(config->LapConfigs.*kLapChannels[i]),
                     factory->LapConfigs.*kLapChannels[i], kLapNames[i]);
    }
    c.pop(0);

    TrackConfig *track = &config->TrackConfigs;
    c.push("TrackConfigs.");
    // Zero passes; negative and non-finite radii do not.
    c.check(&track->radius, factory->TrackConfigs.radius,
            __builtin_isfinite(track->radius) && track->radius >= 0, "radius");
    c.checkFlag(&track->auto_detect, factory->TrackConfigs.auto_detect, "auto_detect");
    // The track is judged as a whole: an unknown type or a single non-finite coordinate replaces
    // all of it, so stored and factory points are never mixed. The factory track is the zeroed
    // one, as resetLoggerConfig sets no points.
    bool trackValid = track->track.track_type == TRACK_TYPE_CIRCUIT ||
                      track->track.track_type == TRACK_TYPE_STAGE;
    for (const GeoPoint &p : track->track.allSectors) {
        trackValid = trackValid && __builtin_isfinite(p.latitude) &&
                     __builtin_isfinite(p.longitude);
    }
    c.check(&track->track, factory->TrackConfigs.track, trackValid, "track");
    c.pop(0);

    ConnectivityConfig *conn = &config->ConnectivityConfigs;
    const ConnectivityConfig &fc = factory->ConnectivityConfigs;
    BluetoothConfig *bt = &conn->bluetoothConfig;
    c.push("ConnectivityConfigs.bluetoothConfig.");
    c.checkFlag(&bt->btEnabled, fc.bluetoothConfig.btEnabled, "btEnabled");
    c.checkText(bt->deviceName, fc.bluetoothConfig.deviceName, sizeof(bt->deviceName),
                "deviceName");
    c.checkText(bt->passcode, fc.bluetoothConfig.passcode, sizeof(bt->passcode), "passcode");
    // The list has to include DEFAULT_BT_BAUD, or the factory value itself would count as a repair
    // on each check.
    c.check(&bt->baudRate, fc.bluetoothConfig.baudRate,
            bt->baudRate == 9600 || bt->baudRate == 115200 || bt->baudRate == 230400,
            "baudRate");
    c.pop(0);
    CellularConfig *cell = &conn->cellularConfig;
    c.push("ConnectivityConfigs.cellularConfig.");
    c.checkFlag(&cell->cellEnabled, fc.cellularConfig.cellEnabled, "cellEnabled");
    c.checkText(cell->apnHost, fc.cellularConfig.apnHost, sizeof(cell->apnHost), "apnHost");
    c.checkText(cell->apnUser, fc.cellularConfig.apnUser, sizeof(cell->apnUser), "apnUser");
    c.checkText(cell->apnPass, fc.cellularConfig.apnPass, sizeof(cell->apnPass), "apnPass");
    c.pop(0);
    TelemetryConfig *tel = &conn->telemetryConfig;
    c.push("ConnectivityConfigs.telemetryConfig.");
    c.checkFlag(&tel->backgroundStreaming, fc.telemetryConfig.backgroundStreaming,
                "backgroundStreaming");
    c.checkText(tel->telemetryDeviceId, fc.telemetryConfig.telemetryDeviceId,
                sizeof(tel->telemetryDeviceId), "telemetryDeviceId");
    c.checkText(tel->telemetryServerHost, fc.telemetryConfig.telemetryServerHost,
                sizeof(tel->telemetryServerHost), "telemetryServerHost");
    c.pop(0);

    // Without a factory image the pointer is the caller's configuration, which is not ours to
    // free.
    if (haveFactory) {
        vPortFree(factory);
    }
    if (c.repairs > 0) {
        printk_int_msg(WARNING, "config: fields set to their factory value: ", c.repairs);
    }
    return c.repairs;
}

// A NULL configuration counts as having nothing to repair and gives 0.
int check_logger_config(LoggerConfig *config) {
    return config != NULL ? checkLoggerConfig(config) : 0;
}

int flashLoggerConfig(void) {
    // The version is the record's validity field: a write cut short leaves it
    // erased, and the next start takes it for a version change.
    return memory_flash_record(FLASH_CONFIG_ADDRESS, getWorkingLoggerConfig(), sizeof(LoggerConfig),
                               offsetof(LoggerConfig, TwpVersionInfo), sizeof(VersionInfo));
}

// Resets the working copy first and then stores it, so the defaults are in effect in memory even
// when the write fails. Returns the result of the write, 0 for success.
int flash_default_logger_config(void) {
    resetLoggerConfig(getWorkingLoggerConfig());
    int result = flashLoggerConfig();
    printk_str_msg(INFO, "flashing default config: ", result == 0 ? "win" : "fail");
    return result;
}

// Ends with a usable working copy on every path: the factory values after a bad record or a failed
// write, otherwise the stored record with its fields checked.
void initialize_logger_config(void) {
    const LoggerConfig *saved = getSavedLoggerConfig();
    if (memory_check_record(FLASH_CONFIG_ADDRESS, sizeof(LoggerConfig), "config") ==
        MEMORY_CHECK_BAD) {
        // A damage the field ranges cannot see (a flipped bit in a label or a
        // mantissa): the whole record is its factory value, as a field that fails
        // its range is.
        flash_default_logger_config();
        // The result of the write is not needed here, since the working copy holds the defaults
        // either way.
        return;
    }
    if (versionChanged(&saved->TwpVersionInfo)) {
        printk(INFO, "major/minor version changed\r\n");
        // After a successful write the code goes on to the copy below, which loads the image just
        // stored.
        if (flash_default_logger_config() != 0) {
            // The region holds a partial or foreign image: run on the defaults,
            // which the working copy already holds, rather than on that image.
            return;
        }
    }
    memcpy(getWorkingLoggerConfig(), saved, sizeof(LoggerConfig));
    // Runs on the working copy, so the flash record keeps its old bytes until the configuration is
    // next stored, and the same repairs are made again at each start until then.
    checkLoggerConfig(getWorkingLoggerConfig());
}

// Counts the channels whose rate is not disabled, over all families and not only those that set
// the logging rate. With the factory settings GPS adds 8 and the lap channels 7, while OBD-II adds
// none because no PID is enabled. A NULL configuration gives 0.
size_t get_enabled_channel_count(const LoggerConfig *config) {
    if (config == NULL) {
        return 0;
    }
    size_t count = 0;
    for (const ChannelFamily &family : kChannelFamilies) {
        const size_t channels = family.count(config);
        for (size_t i = 0; i < channels; i++) {
            const ChannelConfig *cfg = channel_family_channel(&family, config, i);
            // The NULL test guards the rate's read, as a channel accessor may have no settings to
            // give.
            count += cfg != NULL && cfg->sampleRate != SAMPLE_DISABLED ? 1 : 0;
        }
    }
    return count;
}
