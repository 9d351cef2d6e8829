#include "loggerApi_channels.h"

#include <string.h>

#include "ADC.h"
#include "GPIO.h"
#include "PWM.h"
#include "api.h"
#include "bluetooth.h"
#include "channelFamilies.h"
#include "cellModem.h"
#include "cpu.h"
#include "dateTime.h"
#include "gps.h"
#include "imu.h"
#include "lap_stats.h"
#include "launch_control.h"
#include "loggerApi.h"
#include "loggerTaskEx.h"
#include "modp_atonum.h"
#include "sim900.h"
#include "sampleRate.h"
#include "timer.h"
#include "versionInfo.h"

namespace {

#define SCALING_PRECISION 7
#define ALPHA_PRECISION 2
#define MAP_PRECISION 2
#define STATUS_POINT_PRECISION 6

bool unused(const jsmntok_t *tok) {
    return tok->start == 0 && tok->end == 0;
}

// The token after `tok` and everything nested in it. Keys count as children of
// their object and have none of their own.
const jsmntok_t *after(const jsmntok_t *tok) {
    int pending = 1;
    while (pending > 0 && !unused(tok)) {
        pending += tok->size - 1;
        tok++;
    }
    return tok;
}

bool isScalar(const jsmntok_t *tok) {
    return tok->type == JSMN_PRIMITIVE || tok->type == JSMN_STRING;
}

// Extended fields -----------------------------------------------------------

// Reads one row of the analog scaling map: `raw` or `scal` and an array of up
// to five numbers; other elements and rows change nothing.
const jsmntok_t *setScalingRow(ScalingMap *map, const jsmntok_t *rowKey) {
    const jsmntok_t *array = rowKey + 1;
    if (unused(rowKey) || unused(array)) {
        return array;
    }
    jsmn_trimData(rowKey);
    float *target = NULL;
    if (strcmp(rowKey->data, "raw") == 0) {
        target = map->rawValues;
    } else if (strcmp(rowKey->data, "scal") == 0) {
        target = map->scaledValues;
    }
    if (target != NULL && array->type == JSMN_ARRAY) {
        const jsmntok_t *element = array + 1;
        for (int k = 0; k < array->size && !unused(element); k++) {
            if (element->type == JSMN_PRIMITIVE && k < ANALOG_SCALING_BINS) {
                jsmn_trimData(element);
                target[k] = modp_atof(element->data);
            }
            element = after(element);
        }
    }
    return after(array);
}

const jsmntok_t *setAnalogExtendedField(const jsmntok_t *valueTok, const char *name,
                                        const char *value, void *record) {
    ADCConfig *c = static_cast<ADCConfig *>(record);
    if (strcmp(name, "map") == 0) {
        if (valueTok->type == JSMN_OBJECT) {
            const jsmntok_t *row = valueTok + 1;
            const int rows = valueTok->size / 2 < 2 ? valueTok->size / 2 : 2;
            for (int r = 0; r < rows; r++) {
                row = setScalingRow(&c->scalingMap, row);
            }
        }
    } else if (value == NULL) {
        // Only the map takes an object or an array.
    } else if (strcmp(name, "scalMod") == 0) {
        c->scalingMode = filterAnalogScalingMode((uint8_t)modp_atoi(value));
    } else if (strcmp(name, "scaling") == 0) {
        c->linearScaling = modp_atof(value);
    } else if (strcmp(name, "offset") == 0) {
        c->linearOffset = modp_atof(value);
    } else if (strcmp(name, "alpha") == 0) {
        c->filterAlpha = modp_atof(value);
    } else if (strcmp(name, "cal") == 0) {
        c->calibration = modp_atof(value);
    }
    return after(valueTok);
}

const jsmntok_t *setImuExtendedField(const jsmntok_t *valueTok, const char *name,
                                     const char *value, void *record) {
    ImuConfig *c = static_cast<ImuConfig *>(record);
    if (value == NULL) {
    } else if (strcmp(name, "mode") == 0) {
        c->mode = filterImuMode(modp_atoi(value));
    } else if (strcmp(name, "chan") == 0) {
        c->physicalChannel = filterImuChannel(modp_atoi(value));
    } else if (strcmp(name, "zeroVal") == 0) {
        c->zeroValue = (int16_t)modp_atoi(value);
    } else if (strcmp(name, "alpha") == 0) {
        c->filterAlpha = modp_atof(value);
    }
    return after(valueTok);
}

const jsmntok_t *setGpioExtendedField(const jsmntok_t *valueTok, const char *name,
                                      const char *value, void *record) {
    GPIOConfig *c = static_cast<GPIOConfig *>(record);
    if (value != NULL && strcmp(name, "mode") == 0) {
        c->mode = filterGpioMode(modp_atoi(value));
    }
    return after(valueTok);
}

const jsmntok_t *setTimerExtendedField(const jsmntok_t *valueTok, const char *name,
                                       const char *value, void *record) {
    TimerConfig *c = static_cast<TimerConfig *>(record);
    if (value == NULL) {
    } else if (strcmp(name, "st") == 0) {
        c->slowTimerEnabled = modp_atoi(value) != 0 ? 1 : 0;
    } else if (strcmp(name, "mode") == 0) {
        c->mode = filterTimerMode(modp_atoi(value));
    } else if (strcmp(name, "alpha") == 0) {
        c->filterAlpha = modp_atof(value);
    } else if (strcmp(name, "ppr") == 0) {
        c->pulsePerRevolution = filterPulsePerRevolution((uint8_t)modp_atoi(value));
    } else if (strcmp(name, "speed") == 0) {
        c->timerSpeed = filterTimerDivider((uint16_t)modp_atoi(value));
    }
    return after(valueTok);
}

const jsmntok_t *setPwmExtendedField(const jsmntok_t *valueTok, const char *name,
                                     const char *value, void *record) {
    PWMConfig *c = static_cast<PWMConfig *>(record);
    if (value == NULL) {
    } else if (strcmp(name, "outMode") == 0) {
        c->outputMode = filterPwmOutputMode(modp_atoi(value));
    } else if (strcmp(name, "logMode") == 0) {
        c->loggingMode = filterPwmLoggingMode(modp_atoi(value));
    } else if (strcmp(name, "stDutyCyc") == 0) {
        c->startupDutyCycle = (uint8_t)filterPwmDutyCycle(modp_atoi(value));
    } else if (strcmp(name, "stPeriod") == 0) {
        c->startupPeriod = filterPwmPeriod(modp_atoi(value));
    }
    return after(valueTok);
}

// Extended fields in replies ------------------------------------------------

void writeAnalogExtended(Serial *serial, const void *record) {
    const ADCConfig *c = static_cast<const ADCConfig *>(record);
    json_int(serial, "scalMod", c->scalingMode, 1);
    json_float(serial, "scaling", c->linearScaling, SCALING_PRECISION, 1);
    json_float(serial, "offset", c->linearOffset, SCALING_PRECISION, 1);
    json_float(serial, "alpha", c->filterAlpha, ALPHA_PRECISION, 1);
    json_float(serial, "cal", c->calibration, SCALING_PRECISION, 1);
    json_valueStart(serial, "map");
    json_objStart(serial);
    json_arrayStart(serial, "raw");
    for (int i = 0; i < ANALOG_SCALING_BINS; i++) {
        json_arrayElementFloat(serial, c->scalingMap.rawValues[i], MAP_PRECISION,
                               i + 1 < ANALOG_SCALING_BINS);
    }
    json_arrayEnd(serial, 1);
    json_arrayStart(serial, "scal");
    for (int i = 0; i < ANALOG_SCALING_BINS; i++) {
        json_arrayElementFloat(serial, c->scalingMap.scaledValues[i], MAP_PRECISION,
                               i + 1 < ANALOG_SCALING_BINS);
    }
    json_arrayEnd(serial, 0);
    json_objEnd(serial, 0);
}

void writeImuExtended(Serial *serial, const void *record) {
    const ImuConfig *c = static_cast<const ImuConfig *>(record);
    json_uint(serial, "mode", c->mode, 1);
    json_uint(serial, "chan", c->physicalChannel, 1);
    json_int(serial, "zeroVal", c->zeroValue, 1);
    json_float(serial, "alpha", c->filterAlpha, ALPHA_PRECISION, 0);
}

void writeGpioExtended(Serial *serial, const void *record) {
    json_uint(serial, "mode", static_cast<const GPIOConfig *>(record)->mode, 0);
}

void writeTimerExtended(Serial *serial, const void *record) {
    const TimerConfig *c = static_cast<const TimerConfig *>(record);
    json_uint(serial, "st", (uint8_t)c->slowTimerEnabled, 1);
    json_uint(serial, "mode", c->mode, 1);
    json_float(serial, "alpha", c->filterAlpha, ALPHA_PRECISION, 1);
    json_uint(serial, "ppr", c->pulsePerRevolution, 1);
    json_uint(serial, "speed", c->timerSpeed, 0);
}

void writePwmExtended(Serial *serial, const void *record) {
    const PWMConfig *c = static_cast<const PWMConfig *>(record);
    json_uint(serial, "outMode", c->outputMode, 1);
    json_uint(serial, "logMode", c->loggingMode, 1);
    json_uint(serial, "stDutyCyc", c->startupDutyCycle, 1);
    json_uint(serial, "stPeriod", c->startupPeriod, 0);
}

// Families ------------------------------------------------------------------

// A family of the channel table with configuration messages: its name, capacity
// and settings records come from the table (channelFamilies.h), whose records
// start with their ChannelConfig.
struct Family {
    ChannelFamilyId id;
    ExtendedFieldFn setExtended;
    void (*writeExtended)(Serial *serial, const void *record);
    int (*reinit)(LoggerConfig *config);

    const char *name() const { return kChannelFamilies[id].name; }
    int count() const { return (int)kChannelFamilies[id].capacity; }
    void *find(int channel) const {
        return channel < 0 ? NULL : kChannelFamilies[id].settings(getWorkingLoggerConfig(),
                                                                  (size_t)channel);
    }
};

const Family kAnalog = {ChannelFamily_Analog, setAnalogExtendedField, writeAnalogExtended,
                        [](LoggerConfig *c) { return ADC_init(c->ADCConfigs); }};
const Family kImu = {ChannelFamily_Imu, setImuExtendedField, writeImuExtended,
                     [](LoggerConfig *c) { return imu_soft_init(c->ImuConfigs); }};
const Family kGpio = {ChannelFamily_Gpio, setGpioExtendedField, writeGpioExtended,
                      [](LoggerConfig *c) { return GPIO_init(c->GPIOConfigs); }};
const Family kTimer = {ChannelFamily_Timer, setTimerExtendedField, writeTimerExtended,
                       [](LoggerConfig *c) { return timer_init(c->TimerConfigs); }};
const Family kPwm = {ChannelFamily_Pwm, setPwmExtendedField, writePwmExtended,
                     [](LoggerConfig *c) { return PWM_update_config(c->PWMConfigs); }};

int getMultiChannelConfigGeneric(Serial *serial, const jsmntok_t *json, const Family &family) {
    int first = 0, last = 0;
    if (json != NULL && !unused(json) && json->type == JSMN_PRIMITIVE) {
        jsmn_trimData(json);
        if (jsmn_isNull(json)) {
            last = family.count() - 1;
        } else {
            const int id = modp_atoi(json->data);
            if (id < 0 || id >= family.count()) {
                return API_RESULT_BAD_PARAMETER;
            }
            first = last = id;
        }
    }
    serial->put_s("{\"");
    serial->put_s(family.name());
    serial->put_s("Cfg\":{");
    for (int id = first; id <= last; id++) {
        const void *record = family.find(id);
        json_objStartInt(serial, id);
        json_channelConfig(serial, static_cast<const ChannelConfig *>(record), 1);
        family.writeExtended(serial, record);
        json_objEnd(serial, id < last);
    }
    serial->put_s("}}");
    return API_RESULT_REPLIED;
}

int setMultiChannelConfigGeneric(const jsmntok_t *json, const Family &family) {
    if (json != NULL && !unused(json) && json->type == JSMN_OBJECT && json->size % 2 == 0) {
        const jsmntok_t *member = json + 1;
        for (int i = 0; i < json->size / 2; i++) {
            const jsmntok_t *value = member + 1;
            if (unused(member) || unused(value)) {
                break;
            }
            jsmn_trimData(member);
            void *record = family.find(modp_atoi(member->data));
            if (record == NULL) {
                return API_RESULT_BAD_PARAMETER;
            }
            member = setChannelConfig(value, static_cast<ChannelConfig *>(record),
                                      family.setExtended, record);
        }
    }
    configChanged();
    return family.reinit(getWorkingLoggerConfig()) ? API_RESULT_OK : API_RESULT_FAILED;
}

}  // namespace

const jsmntok_t *setChannelConfig(const jsmntok_t *cfgTok, ChannelConfig *cfg,
                                  ExtendedFieldFn extended, void *record) {
    if (cfgTok->type != JSMN_OBJECT || cfgTok->size % 2 != 0) {
        return after(cfgTok);
    }
    const jsmntok_t *key = cfgTok + 1;
    for (int i = 0; i < cfgTok->size / 2; i++) {
        const jsmntok_t *valueTok = key + 1;
        if (unused(key) || unused(valueTok)) {
            break;
        }
        jsmn_trimData(key);
        const char *name = key->data;
        const char *value = NULL;
        if (isScalar(valueTok)) {
            jsmn_trimData(valueTok);
            unescapeTextField(valueTok->data);
            value = valueTok->data;
        }
        const jsmntok_t *next = after(valueTok);
        const bool common = strcmp(name, "nm") == 0 || strcmp(name, "ut") == 0 ||
                            strcmp(name, "min") == 0 || strcmp(name, "max") == 0 ||
                            strcmp(name, "sr") == 0 || strcmp(name, "prec") == 0;
        if (common && value != NULL) {
            if (strcmp(name, "nm") == 0) {
                setTextField(cfg->label, value, DEFAULT_LABEL_LENGTH);
            } else if (strcmp(name, "ut") == 0) {
                setTextField(cfg->units, value, DEFAULT_UNITS_LENGTH);
            } else if (strcmp(name, "min") == 0) {
                cfg->min = modp_atof(value);
            } else if (strcmp(name, "max") == 0) {
                cfg->max = modp_atof(value);
            } else if (strcmp(name, "sr") == 0) {
                cfg->sampleRate = (uint16_t)encodeSampleRate(modp_atoi(value));
            } else {
                cfg->precision = (uint8_t)modp_atoi(value);
            }
        } else if (!common && extended != NULL) {
            next = extended(valueTok, name, value, record);
        }
        key = next;
    }
    return after(cfgTok);
}

int api_getAnalogConfig(Serial *serial, const jsmntok_t *json) {
    return getMultiChannelConfigGeneric(serial, json, kAnalog);
}
int api_setAnalogConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    return setMultiChannelConfigGeneric(json, kAnalog);
}
int api_getImuConfig(Serial *serial, const jsmntok_t *json) {
    return getMultiChannelConfigGeneric(serial, json, kImu);
}
int api_setImuConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    return setMultiChannelConfigGeneric(json, kImu);
}
int api_getGpioConfig(Serial *serial, const jsmntok_t *json) {
    return getMultiChannelConfigGeneric(serial, json, kGpio);
}
int api_setGpioConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    return setMultiChannelConfigGeneric(json, kGpio);
}
int api_getTimerConfig(Serial *serial, const jsmntok_t *json) {
    return getMultiChannelConfigGeneric(serial, json, kTimer);
}
int api_setTimerConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    return setMultiChannelConfigGeneric(json, kTimer);
}
int api_getPwmConfig(Serial *serial, const jsmntok_t *json) {
    return getMultiChannelConfigGeneric(serial, json, kPwm);
}
int api_setPwmConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    return setMultiChannelConfigGeneric(json, kPwm);
}

// GPS and lap channels -------------------------------------------------------

namespace {

struct GpsFlag {
    const char *key;
    ChannelConfig *(*channel)(GPSConfig *gps);
};

const GpsFlag kGpsFlags[] = {
    {"speed", [](GPSConfig *g) { return &g->speed; }},
    {"dist", [](GPSConfig *g) { return &g->distance; }},
    {"alt", [](GPSConfig *g) { return &g->altitude; }},
    {"sats", [](GPSConfig *g) { return &g->satellites; }},
    {"qual", [](GPSConfig *g) { return &g->quality; }},
    {"dop", [](GPSConfig *g) { return &g->DOP; }},
};

// Reads flag `key` and sets the channel's rate: the `sr` code when the flag is
// present and non-zero, else disabled.
void gpsConfigTestAndSet(const jsmntok_t *json, ChannelConfig *cfg, const char *key,
                         uint16_t sampleRate) {
    uint8_t flag = 0;
    setUnsignedCharValueIfExists(json, key, &flag, NULL);
    cfg->sampleRate = flag != 0 ? sampleRate : (uint16_t)SAMPLE_DISABLED;
}

struct LapChannel {
    const char *getKey;
    const char *setKey;
    ChannelConfig *(*channel)(LapConfig *lap);
};

// In the order of the reply, which is also the order the set message looks
// its keys up in.
const LapChannel kLapCfgChannels[] = {
    {"lapCount", "lapCount", [](LapConfig *l) { return &l->lapCountCfg; }},
    {"lapTime", "lapTime", [](LapConfig *l) { return &l->lapTimeCfg; }},
    {"predTime", "predTime", [](LapConfig *l) { return &l->predTimeCfg; }},
    {"sector", "sector", [](LapConfig *l) { return &l->sectorCfg; }},
    {"sectorTime", "sectorTime", [](LapConfig *l) { return &l->sectorTimeCfg; }},
    {"elapsed", "elapsedTime", [](LapConfig *l) { return &l->elapsed_time_cfg; }},
    {"currentLap", "currentLap", [](LapConfig *l) { return &l->current_lap_cfg; }},
};

}  // namespace

int api_getGpsConfig(Serial *serial, const jsmntok_t *json) {
    (void)json;
    GPSConfig *gps = &getWorkingLoggerConfig()->GPSConfigs;
    const ChannelConfig *all[] = {&gps->latitude, &gps->longitude, &gps->speed,
                                  &gps->distance, &gps->altitude,  &gps->satellites,
                                  &gps->quality,  &gps->DOP};
    int rate = SAMPLE_DISABLED;
    for (const ChannelConfig *c : all) {
        rate = getHigherSampleRate(rate, c->sampleRate);
    }
    json_objStart(serial);
    json_objStartString(serial, "gpsCfg");
    json_int(serial, "sr", decodeSampleRate(rate), 1);
    json_int(serial, "pos", gps->latitude.sampleRate != 0 && gps->longitude.sampleRate != 0, 1);
    const int flags = sizeof kGpsFlags / sizeof kGpsFlags[0];
    for (int i = 0; i < flags; i++) {
        json_int(serial, kGpsFlags[i].key, kGpsFlags[i].channel(gps)->sampleRate != 0,
                 i + 1 < flags);
    }
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_setGpsConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    GPSConfig *gps = &getWorkingLoggerConfig()->GPSConfigs;
    int32_t hz = 0;
    const uint16_t code =
        setIntValueIfExists(json, "sr", &hz) ? (uint16_t)encodeSampleRate(hz) : (uint16_t)0;
    gpsConfigTestAndSet(json, &gps->latitude, "pos", code);
    gps->longitude.sampleRate = gps->latitude.sampleRate;
    for (const GpsFlag &flag : kGpsFlags) {
        gpsConfigTestAndSet(json, flag.channel(gps), flag.key, code);
    }
    configChanged();
    return API_RESULT_OK;
}

int api_getLapConfig(Serial *serial, const jsmntok_t *json) {
    (void)json;
    LapConfig *lap = &getWorkingLoggerConfig()->LapConfigs;
    json_objStart(serial);
    json_objStartString(serial, "lapCfg");
    const int count = sizeof kLapCfgChannels / sizeof kLapCfgChannels[0];
    for (int i = 0; i < count; i++) {
        json_objStartString(serial, kLapCfgChannels[i].getKey);
        json_channelConfig(serial, kLapCfgChannels[i].channel(lap), 0);
        json_objEnd(serial, i + 1 < count);
    }
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_setLapConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    LapConfig *lap = &getWorkingLoggerConfig()->LapConfigs;
    for (const LapChannel &channel : kLapCfgChannels) {
        const jsmntok_t *key = findNode(json, channel.setKey);
        if (key != NULL && !unused(key + 1)) {
            setChannelConfig(key + 1, channel.channel(lap), NULL, NULL);
        }
    }
    configChanged();
    return API_RESULT_OK;
}

// Status and calibration ----------------------------------------------------

int api_getStatus(Serial *serial, const jsmntok_t *json) {
    (void)json;
    json_objStart(serial);
    json_objStartString(serial, "status");

    json_objStartString(serial, "system");
    json_string(serial, "model", "Trackwright/Pro", 1);
    json_int(serial, "ver_major", MAJOR_REV, 1);
    json_int(serial, "ver_minor", MINOR_REV, 1);
    json_int(serial, "ver_bugfix", BUGFIX_REV, 1);
    json_string(serial, "serial", cpu_get_serialnumber(), 1);
    json_uint(serial, "uptime", (unsigned int)getUptimeAsInt(), 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "GPS");
    json_int(serial, "init", GPS_getStatus(), 1);
    json_int(serial, "qual", GPS_getQuality(), 1);
    json_float(serial, "lat", GPS_getLatitude(), STATUS_POINT_PRECISION, 1);
    json_float(serial, "lon", GPS_getLongitude(), STATUS_POINT_PRECISION, 1);
    json_int(serial, "sats", GPS_getSatellitesUsedForPosition(), 1);
    json_int(serial, "DOP", (int)GPS_getDOP(), 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "cell");
    json_int(serial, "init", cellmodem_get_status(), 1);
    // The modem's texts come from its replies: escaped, so any byte keeps the reply JSON.
    json_escapedString(serial, "IMEI", cell_get_IMEI(), 1);
    json_int(serial, "sig_str", cell_get_signal_strength(), 1);
    json_escapedString(serial, "number", cell_get_subscriber_number(), 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "bt");
    json_int(serial, "init", bt_get_status(), 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "logging");
    json_int(serial, "status", logging_get_status(), 1);
    json_int(serial, "dur", logging_active_time(), 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "track");
    json_int(serial, "status", (int)lapstats_get_track_status(), 1);
    json_int(serial, "trackId", lapstats_get_selected_track_id(), 1);
    json_int(serial, "inLap", lapstats_lap_in_progress() ? 1 : 0, 1);
    json_int(serial, "armed", lc_is_armed() ? 1 : 0, 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "telemetry");
    json_int(serial, "status", sim900_get_connection_status(), 1);
    json_int(serial, "dur", sim900_active_time(), 0);
    json_objEnd(serial, 0);

    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_calibrateImu(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    (void)json;
    imu_calibrate_zero();
    return API_RESULT_OK;
}
