/*
 * Builds the table of channel families and the functions that walk it. The reset functions write
 * the factory settings, and the small accessors give each family the same shape: a count, a
 * settings record, the channel settings, a getter and a reset. Families stored as arrays in
 * LoggerConfig get their accessors from templates; OBD-II, virtual, GPS and lap channels have
 * their own. The compile-time checks after the table tie its order and capacities to the family
 * ids and to the size of a sample record. Callers loop up to a family's count and must expect NULL
 * from the channel accessor.
 */
#include "channelFamilies.h"

#include <string.h>

#include "ADC.h"
#include "channelGetters.h"
#include "configStore.h"
#include "sampleRate.h"
#include "virtual_channel.h"

namespace {

// Factory defaults, a family at a time.

void setChannel(ChannelConfig *cfg, const char *label, const char *units, float min, float max,
                uint16_t sampleRate, uint8_t precision, uint8_t flags) {
    // The field's own size goes with each text, so the copy is bounded by the destination and not
    // by the literal.
    setTextField(cfg->label, label, sizeof(cfg->label));
    setTextField(cfg->units, units, sizeof(cfg->units));
    cfg->min = min;
    cfg->max = max;
    cfg->sampleRate = sampleRate;
    cfg->precision = precision;
    cfg->flags = flags;
}

// Replaces only the label, so it has to run after setChannel, which writes the label too. Callers
// pass the index plus one: analog channel 1 becomes "Analog2".
void setNumberedLabel(ChannelConfig *cfg, const char *prefix, int number) {
    // The longest numbered label, "OBD2 Pid 20", fits the field exactly.
    char label[DEFAULT_LABEL_LENGTH + 4];
    // sPrintStrInt takes no size, so the local buffer must hold the prefix, the digits and the
    // terminator before the result goes into the field.
    sPrintStrInt(label, prefix, number);
    setTextField(cfg->label, label, sizeof(cfg->label));
}

// Both time channels start at 1 Hz with the always-sample flag, the one flag bit that the check of
// a loaded image accepts.
void resetTimeChannel(TimeConfig *c, const char *label, TimeType tt) {
    setChannel(&c->cfg, label, "ms", 0, 0, SAMPLE_1Hz, 0, CHANNEL_FLAG_ALWAYS_SAMPLE);
    c->tt = tt;
}

void resetAdcConfig(ADCConfig *c, int index) {
    // The battery input is the one analog channel that is on by default, at 1 Hz and with a 0 to
    // 20 range; the others start disabled with 0 to 5.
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
    // Raw and scaled points are equal, so the default map is the identity: 2.5 maps to 2.5. The
    // points lie 1.25 apart and cover the 0 to 5 range of the plain analog channels.
    const float points[ANALOG_SCALING_BINS] = {0, 1.25f, 2.5f, 3.75f, 5};
    for (int i = 0; i < ANALOG_SCALING_BINS; i++) {
        c->scalingMap.rawValues[i] = points[i];
        c->scalingMap.scaledValues[i] = points[i];
    }
}

void resetPwmConfig(PWMConfig *c, int index) {
    setChannel(&c->cfg, "", "", 0, 100, SAMPLE_DISABLED, 0, 0);
    setNumberedLabel(&c->cfg, "PWM", index + 1);
    c->outputMode = PWM_OUTPUT_MODE_FREQUENCY;
    c->loggingMode = PWM_LOGGING_MODE_DUTY;
    c->startupDutyCycle = 50;
    c->startupPeriod = 100;
}

void resetGpioConfig(GPIOConfig *c, int index) {
    setChannel(&c->cfg, "", "", 0, 1, SAMPLE_DISABLED, 1, 0);
    setNumberedLabel(&c->cfg, "GPIO", index + 1);
    c->mode = CONFIG_GPIO_IN;
}

void resetTimerConfig(TimerConfig *c, int index) {
    // Indexed without a check: array_reset keeps the index below the array's capacity. Raising
    // CONFIG_TIMER_CHANNELS needs a label here for each new channel, or its entry would be NULL.
    static const char *const labels[CONFIG_TIMER_CHANNELS] = {"RPM", "RPM2", "RPM3"};
    // The first timer gets a maximum of 10000, the others 1000.
    setChannel(&c->cfg, labels[index], "", 0, index == 0 ? 10000 : 1000, SAMPLE_DISABLED, 0, 0);
    c->slowTimerEnabled = 0;
    c->mode = TIMER_MODE_RPM;
    c->filterAlpha = 1;
    c->pulsePerRevolution = 1;
    c->timerSpeed = TIMER_SPEED_MEDIUM;
}

void resetImuConfig(ImuConfig *c, int index) {
    static const char *const labels[CONFIG_IMU_CHANNELS] = {"AccelX", "AccelY", "AccelZ", "Yaw"};
    // The yaw channel differs from the acceleration axes in units, range, precision and zero
    // value; the settings after the branch are shared.
    if (index == IMU_CHANNEL_YAW) {
        setChannel(&c->cfg, labels[index], "Deg/Sec", -300, 300, SAMPLE_25Hz, 1, 0);
        c->zeroValue = 1862;
    } else {
        setChannel(&c->cfg, labels[index], "G", -3, 3, SAMPLE_25Hz, 2, 0);
        c->zeroValue = 2048;
    }
    c->mode = IMU_MODE_NORMAL;
    // Logical channel i reads physical channel i until the configuration maps it otherwise.
    c->physicalChannel = static_cast<uint8_t>(index);
    c->filterAlpha = 0.1f;
}

// Only the labels of the PID slots are written here. Their units, ranges and rates come from the
// zeroed configuration that resetLoggerConfig prepares, so a caller with a used configuration has
// to clear it first.
void resetObd2Config(OBD2Config *c) {
    c->enabled = 0;
    c->obd2SampleRate = SAMPLE_10Hz;
    // With no PID enabled, obd2_count gives 0 and walks over the table pass this family by.
    c->enabledPids = 0;
    for (int i = 0; i < OBD2_CHANNELS; i++) {
        setNumberedLabel(&c->pids[i].cfg, "OBD2 Pid ", i + 1);
    }
}

void resetGpsConfig(GPSConfig *c) {
    setChannel(&c->latitude, "Latitude", "Degrees", -180, 180, SAMPLE_10Hz, 6, 0);
    setChannel(&c->longitude, "Longitude", "Degrees", -180, 180, SAMPLE_10Hz, 6, 0);
    setChannel(&c->speed, "Speed", "MPH", 0, 150, SAMPLE_10Hz, 2, 0);
    setChannel(&c->distance, "Distance", "Miles", 0, 0, SAMPLE_10Hz, 3, 0);
    setChannel(&c->altitude, "Altitude", "Feet", 0, 4000, SAMPLE_10Hz, 1, 0);
    setChannel(&c->satellites, "GPSSats", "", 0, 20, SAMPLE_10Hz, 0, 0);
    setChannel(&c->quality, "GPSQual", "", 0, 5, SAMPLE_10Hz, 0, 0);
    setChannel(&c->DOP, "GPSDOP", "", 0, 20, SAMPLE_10Hz, 1, 0);
}

void resetLapConfig(LapConfig *c) {
    setChannel(&c->lapCountCfg, "LapCount", "", 0, 0, SAMPLE_10Hz, 0, 0);
    setChannel(&c->lapTimeCfg, "LapTime", "Min", 0, 0, SAMPLE_10Hz, 4, 0);
    setChannel(&c->sectorCfg, "Sector", "", 0, 0, SAMPLE_10Hz, 4, 0);
    setChannel(&c->sectorTimeCfg, "SectorTime", "Min", 0, 0, SAMPLE_10Hz, 4, 0);
    setChannel(&c->predTimeCfg, "PredTime", "Min", 0, 0, SAMPLE_5Hz, 4, 0);
    setChannel(&c->elapsed_time_cfg, "ElapsedTime", "Min", 0, 0, SAMPLE_10Hz, 4, 0);
    setChannel(&c->current_lap_cfg, "CurrentLap", "", 0, 0, SAMPLE_10Hz, 0, 0);
}

// The order is tied to time_getter, which binds the uptime to index 0 and UTC to the other.
// Swapping the two here would log each value under the other's label.
void resetTimeConfigs(LoggerConfig *config) {
    resetTimeChannel(&config->TimeConfigs[0], "Interval", TimeType_Uptime);
    resetTimeChannel(&config->TimeConfigs[1], "Utc", TimeType_UtcMillis);
}

// The families kept as arrays of settings records whose channel settings come
// first (TimeConfig, ADCConfig, ...): rows made from the array's member.
template <typename Member>
struct ArrayMember;
// Matches a pointer to an array member of LoggerConfig and takes the element count N from its
// type. The primary template has no body, so naming a member that is not an array fails to
// compile.
template <typename Element, size_t N>
struct ArrayMember<Element (LoggerConfig::*)[N]> {
    static constexpr size_t capacity = N;
};

template <auto Array>
constexpr size_t capacity_of() {
    return ArrayMember<decltype(Array)>::capacity;
}

// Needs an element type with a cfg member. An index at or past the capacity gives NULL, not a
// pointer beyond the array.
template <auto Array>
ChannelConfig *array_channel(LoggerConfig *config, size_t i) {
    return i < capacity_of<Array>() ? &(config->*Array)[i].cfg : NULL;
}

// Counts the whole array whatever the configuration holds, disabled channels included; callers
// look at the sample rate themselves.
template <auto Array>
size_t array_count(const LoggerConfig *) {
    return capacity_of<Array>();
}

// The per-channel reset is a template argument, so each instance is a plain function whose address
// fits the table's reset field.
template <auto Array, auto ResetOne>
void array_reset(LoggerConfig *config) {
    for (size_t i = 0; i < capacity_of<Array>(); i++) {
        ResetOne(&(config->*Array)[i], (int)i);
    }
}

// This helper and the four after it set the kind together with the matching union member. A reader
// picks the member by the kind, so the two must agree or a getter would be called with the wrong
// signature.
SlotGetter float_indexed(FloatGetter getter) {
    SlotGetter g;
    g.kind = SampleData_Float;
    g.floatGetter = getter;
    return g;
}
SlotGetter int_indexed(IntGetter getter) {
    SlotGetter g;
    g.kind = SampleData_Int;
    g.intGetter = getter;
    return g;
}
SlotGetter float_noarg(FloatGetterNoarg getter) {
    SlotGetter g;
    g.kind = SampleData_Float_Noarg;
    g.floatGetterNoarg = getter;
    return g;
}
SlotGetter int_noarg(IntGetterNoarg getter) {
    SlotGetter g;
    g.kind = SampleData_Int_Noarg;
    g.intGetterNoarg = getter;
    return g;
}
SlotGetter long_long_noarg(LongLongGetterNoarg getter) {
    SlotGetter g;
    g.kind = SampleData_LongLong_Noarg;
    g.longLongGetterNoarg = getter;
    return g;
}

// Time: the uptime, then UTC milliseconds.
SlotGetter time_getter(size_t i) {
    return i == 0 ? int_noarg(channel_get_uptime) : long_long_noarg(channel_get_utc_millis);
}

// OBD-II: the enabled PIDs, never past the table.
size_t obd2_count(const LoggerConfig *config) {
    // The clamp keeps walks inside the pids array even when the configuration holds a larger
    // number.
    const size_t pids = config->OBD2Configs.enabledPids;
    return pids < OBD2_CHANNELS ? pids : OBD2_CHANNELS;
}
void *obd2_settings(LoggerConfig *config, size_t i) {
    return i < OBD2_CHANNELS ? &config->OBD2Configs.pids[i] : NULL;
}
// Bounded by the table and not by enabledPids, so the settings of a PID that is not enabled can
// still be reached.
ChannelConfig *obd2_channel(LoggerConfig *config, size_t i) {
    return i < OBD2_CHANNELS ? &config->OBD2Configs.pids[i].cfg : NULL;
}
void obd2_reset(LoggerConfig *config) {
    resetObd2Config(&config->OBD2Configs);
}

// Virtual channels: defined by scripts, kept by their module, not in the
// configuration.
size_t virtual_count(const LoggerConfig *) {
    return get_virtual_channel_count();
}
void *virtual_settings(LoggerConfig *, size_t i) {
    return get_virtual_channel(i);
}
// The NULL test comes before the member's address is taken, so a missing channel is passed on as
// NULL.
ChannelConfig *virtual_channel(LoggerConfig *, size_t i) {
    VirtualChannel *vc = get_virtual_channel(i);
    return vc != NULL ? &vc->config : NULL;
}

// GPS and lap channels: one settings record per family, one getter per channel.
size_t gps_count(const LoggerConfig *) {
    return CONFIG_GPS_CHANNELS;
}
// The index is ignored because one record holds the whole family; gps_channel is the way to a
// single channel.
void *gps_settings(LoggerConfig *config, size_t) {
    return &config->GPSConfigs;
}
ChannelConfig *gps_channel(LoggerConfig *config, size_t i) {
    return i < CONFIG_GPS_CHANNELS ? &(config->GPSConfigs.*kGpsChannels[i]) : NULL;
}
// The cases must follow the order of kGpsChannels, which gps_channel uses, or a slot would record
// one channel's value under another's settings. The default covers index 7, the DOP, and answers
// larger indexes with the same getter.
SlotGetter gps_getter(size_t i) {
    switch (i) {
        case 0:
            return float_noarg(channel_get_latitude);
        case 1:
            return float_noarg(channel_get_longitude);
        case 2:
            return float_noarg(channel_get_speed_mph);
        case 3:
            return float_noarg(channel_get_distance_miles);
        case 4:
            return float_noarg(channel_get_altitude);
        case 5:
            return int_noarg(channel_get_satellites);
        case 6:
            return int_noarg(channel_get_gps_quality);
        default:
            return float_noarg(channel_get_dop);
    }
}
void gps_reset(LoggerConfig *config) {
    resetGpsConfig(&config->GPSConfigs);
}

size_t lap_count(const LoggerConfig *) {
    return CONFIG_LAP_CHANNELS;
}
void *lap_settings(LoggerConfig *config, size_t) {
    return &config->LapConfigs;
}
ChannelConfig *lap_channel(LoggerConfig *config, size_t i) {
    return i < CONFIG_LAP_CHANNELS ? &(config->LapConfigs.*kLapChannels[i]) : NULL;
}
// Follows the order of kLapChannels in the same way: index 4 is the predicted time, 5 the elapsed
// time, and the default serves index 6, the current lap.
SlotGetter lap_getter(size_t i) {
    switch (i) {
        case 0:
            return int_noarg(channel_get_lap_count);
        case 1:
            return float_noarg(channel_get_lap_time);
        case 2:
            return int_noarg(channel_get_sector);
        case 3:
            return float_noarg(channel_get_sector_time);
        case 4:
            return float_noarg(channel_get_predicted_time);
        case 5:
            return float_noarg(channel_get_elapsed_time);
        default:
            return int_noarg(channel_get_current_lap);
    }
}
void lap_reset(LoggerConfig *config) {
    resetLapConfig(&config->LapConfigs);
}

}  // namespace

// A row's id, name and capacity, from the families' info (channelFamilyInfo.h).
#define FAMILY_INFO(id) id, kChannelFamilyInfo[id].name, kChannelFamilyInfo[id].capacity
// Fills three consecutive fields of a row, count, settings and channel, so it depends on their
// order in ChannelFamily.
#define ARRAY_FAMILY(member)                                                                  \
    array_count<&LoggerConfig::member>, channel_family_array_settings<&LoggerConfig::member>, \
        array_channel<&LoggerConfig::member>

// Rows stand in id order, since channel_family indexes the table directly. Each getter and reset
// is a plain function or a lambda without captures, which converts to a function pointer. Time has
// its own reset because its two channels differ in label and type. Being constexpr, the table can
// be read by the static_asserts below.
constexpr ChannelFamily kChannelFamilies[CHANNEL_FAMILY_COUNT] = {
    {FAMILY_INFO(ChannelFamily_Time), ARRAY_FAMILY(TimeConfigs), time_getter, resetTimeConfigs,
     false},
    {FAMILY_INFO(ChannelFamily_Analog), ARRAY_FAMILY(ADCConfigs),
     [](size_t) { return float_indexed(get_analog_sample); },
     array_reset<&LoggerConfig::ADCConfigs, resetAdcConfig>, true},
    {FAMILY_INFO(ChannelFamily_Imu), ARRAY_FAMILY(ImuConfigs),
     [](size_t) { return float_indexed(channel_get_imu); },
     array_reset<&LoggerConfig::ImuConfigs, resetImuConfig>, true},
    {FAMILY_INFO(ChannelFamily_Timer), ARRAY_FAMILY(TimerConfigs),
     [](size_t) { return float_indexed(channel_get_timer); },
     array_reset<&LoggerConfig::TimerConfigs, resetTimerConfig>, true},
    {FAMILY_INFO(ChannelFamily_Gpio), ARRAY_FAMILY(GPIOConfigs),
     [](size_t) { return int_indexed(channel_get_gpio); },
     array_reset<&LoggerConfig::GPIOConfigs, resetGpioConfig>, true},
    {FAMILY_INFO(ChannelFamily_Pwm), ARRAY_FAMILY(PWMConfigs),
     [](size_t) { return float_indexed(channel_get_pwm); },
     array_reset<&LoggerConfig::PWMConfigs, resetPwmConfig>, true},
    {FAMILY_INFO(ChannelFamily_Obd2), obd2_count, obd2_settings, obd2_channel,
     [](size_t) { return int_indexed(channel_get_obd2); }, obd2_reset, false},
    {FAMILY_INFO(ChannelFamily_Virtual), virtual_count, virtual_settings, virtual_channel,
     [](size_t) { return float_indexed(get_virtual_channel_value); }, NULL, false},
    {FAMILY_INFO(ChannelFamily_Gps), gps_count, gps_settings, gps_channel, gps_getter, gps_reset,
     true},
    {FAMILY_INFO(ChannelFamily_Lap), lap_count, lap_settings, lap_channel, lap_getter, lap_reset,
     true},
};

#undef ARRAY_FAMILY
#undef FAMILY_INFO

// The families kept as arrays hold as many channels as their info says.
template <auto Array>
constexpr bool holds_info_capacity(ChannelFamilyId id) {
    return capacity_of<Array>() == kChannelFamilyInfo[id].capacity;
}
// The getters and settings of these six families index the arrays by channel number, so a capacity
// that disagrees with the array stops the build.
static_assert(holds_info_capacity<&LoggerConfig::TimeConfigs>(ChannelFamily_Time) &&
              holds_info_capacity<&LoggerConfig::ADCConfigs>(ChannelFamily_Analog) &&
              holds_info_capacity<&LoggerConfig::ImuConfigs>(ChannelFamily_Imu) &&
              holds_info_capacity<&LoggerConfig::TimerConfigs>(ChannelFamily_Timer) &&
              holds_info_capacity<&LoggerConfig::GPIOConfigs>(ChannelFamily_Gpio) &&
              holds_info_capacity<&LoggerConfig::PWMConfigs>(ChannelFamily_Pwm));

namespace {

// Compares each row's id with its position, at compile time.
constexpr bool rows_in_id_order() {
    for (size_t i = 0; i < CHANNEL_FAMILY_COUNT; i++) {
        if (kChannelFamilies[i].id != (ChannelFamilyId)i) {
            return false;
        }
    }
    return true;
}

// Adds capacities and not counts, because a record needs room for the case where all channels are
// in use.
constexpr size_t total_capacity() {
    size_t total = 0;
    for (const ChannelFamily &family : kChannelFamilies) {
        total += family.capacity;
    }
    return total;
}

}  // namespace

static_assert(rows_in_id_order(), "kChannelFamilies[id] is the family with that id");
// A new family or a larger capacity has to come with a matching SAMPLE_RECORD_MAX_SLOTS.
static_assert(total_capacity() == SAMPLE_RECORD_MAX_SLOTS,
              "a record holds every channel of every family");

const ChannelFamily *channel_family(ChannelFamilyId id) {
    // The cast to size_t turns a negative id into a very large number, so one comparison rejects
    // both ends of the range with NULL.
    return (size_t)id < CHANNEL_FAMILY_COUNT ? &kChannelFamilies[id] : NULL;
}

// The match is exact, including case. A NULL name finds nothing.
const ChannelFamily *channel_family_named(const char *name) {
    for (const ChannelFamily &family : kChannelFamilies) {
        if (family.name != NULL && name != NULL && strcmp(family.name, name) == 0) {
            return &family;
        }
    }
    return NULL;
}

const ChannelConfig *channel_family_channel(const ChannelFamily *family, const LoggerConfig *config,
                                            size_t i) {
    // The accessors take a configuration they may hand out for writing; this
    // one hands it out only for reading.
    return family->channel(const_cast<LoggerConfig *>(config), i);
}

// Keeps the faster of two rates while it walks the families. Rates are codes, so
// getHigherSampleRate does the comparison. With the factory settings the accelerometer's 25 Hz
// wins over the 10 Hz of GPS and the 1 Hz of the battery input.
int getHighestSampleRate(const LoggerConfig *config) {
    int s = SAMPLE_DISABLED;
    if (config == NULL) {
        return s;
    }
    for (const ChannelFamily &family : kChannelFamilies) {
        // A family left out here can still hold a faster rate; it does not raise the result.
        if (!family.setsLoggingRate) {
            continue;
        }
        const size_t channels = family.count(config);
        for (size_t i = 0; i < channels; i++) {
            const ChannelConfig *cfg = channel_family_channel(&family, config, i);
            if (cfg != NULL) {
                s = getHigherSampleRate(cfg->sampleRate, s);
            }
        }
    }
    return s;
}

// Writes only what the family resets set, which is not every field; resetLoggerConfig therefore
// zeroes the configuration before this call.
void channel_families_reset(LoggerConfig *config) {
    for (const ChannelFamily &family : kChannelFamilies) {
        if (family.reset != NULL) {
            family.reset(config);
        }
    }
}
