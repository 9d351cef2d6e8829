/*
 * Turns JSON messages into channel settings for five hardware families and back, and reports the
 * device's status. The generic get and set functions do the walking; a Family entry supplies the
 * settings record, the functions for the fields that family adds, and the restart of its driver. A
 * set request writes straight into the working configuration, then calls configChanged() and the
 * restart. Tokens lie in one flat array, so each field setter returns the token after its value
 * and the walk goes on from there.
 */
#include "loggerApi_channels.h"

#include <string.h>

#include "ADC.h"
#include "GPIO.h"
#include "PWM.h"
#include "api.h"
#include "bluetooth.h"
#include "channelFamilies.h"
#include "cellModem.h"
#include "channel_api.h"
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

// The precisions apply to replies only: values are stored as parsed, so a get after a set can show
// fewer digits than were sent.
#define SCALING_PRECISION 7
#define ALPHA_PRECISION 2
#define MAP_PRECISION 2
// In degrees: the sixth decimal is about 0.11 m of latitude.
#define STATUS_POINT_PRECISION 6

// Extended fields -----------------------------------------------------------

// Reads one row of the analog scaling map: `raw` or `scal` and an array of up
// to five numbers; other elements and rows change nothing.
const jsmntok_t *setScalingRow(ScalingMap *map, const jsmntok_t *rowKey) {
    // A row is its key token followed directly by its array; the result is where the next row
    // starts.
    const jsmntok_t *array = rowKey + 1;
    if (jsmn_token_unused(rowKey) || jsmn_token_unused(array)) {
        return array;
    }
    // Trimmed first because strcmp reads the data as a terminated string; the same goes for the
    // number conversions.
    jsmn_trimData(rowKey);
    float *target = NULL;
    if (strcmp(rowKey->data, "raw") == 0) {
        target = map->rawValues;
    } else if (strcmp(rowKey->data, "scal") == 0) {
        target = map->scaledValues;
    }
    if (target != NULL && array->type == JSMN_ARRAY) {
        const jsmntok_t *element = array + 1;
        for (int k = 0; k < array->size && !jsmn_token_unused(element); k++) {
            // Elements of another type keep their place: [1,"x",3] sets bins 0 and 2 and leaves
            // bin 1 as it was. The bound on k stops the writes at the last bin while the walk goes
            // on.
            if (element->type == JSMN_PRIMITIVE && k < ANALOG_SCALING_BINS) {
                jsmn_trimData(element);
                target[k] = modp_atof(element->data);
            }
            // Steps over a nested array or object as one element, so k counts elements and not
            // tokens.
            element = jsmn_token_after(element);
        }
    }
    return jsmn_token_after(array);
}

// The setters of all five families share this form: the name picks the field, an unknown name
// stores nothing, and the token after the value is returned in every case so that the caller's
// walk stays in step.
const jsmntok_t *setAnalogExtendedField(const jsmntok_t *valueTok, const char *name,
                                        const char *value, void *record) {
    ADCConfig *c = static_cast<ADCConfig *>(record);
    if (strcmp(name, "map") == 0) {
        if (valueTok->type == JSMN_OBJECT) {
            const jsmntok_t *row = valueTok + 1;
            // size counts keys and values, so {"raw":[...],"scal":[...]} has size 4 and gives 2
            // rows; further rows are not read.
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
    // Starts from valueTok, not from row, so a map with extra rows is still stepped over whole.
    return jsmn_token_after(valueTok);
}

const jsmntok_t *setImuExtendedField(const jsmntok_t *valueTok, const char *name,
                                     const char *value, void *record) {
    ImuConfig *c = static_cast<ImuConfig *>(record);
    // A NULL value, as for an object or array, takes the empty branch, so no conversion below gets
    // to read it.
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
    return jsmn_token_after(valueTok);
}

const jsmntok_t *setGpioExtendedField(const jsmntok_t *valueTok, const char *name,
                                      const char *value, void *record) {
    GPIOConfig *c = static_cast<GPIOConfig *>(record);
    if (value != NULL && strcmp(name, "mode") == 0) {
        c->mode = filterGpioMode(modp_atoi(value));
    }
    return jsmn_token_after(valueTok);
}

const jsmntok_t *setTimerExtendedField(const jsmntok_t *valueTok, const char *name,
                                       const char *value, void *record) {
    TimerConfig *c = static_cast<TimerConfig *>(record);
    if (value == NULL) {
    } else if (strcmp(name, "st") == 0) {
        // Any nonzero number is stored as 1, so 5 reads back as 1.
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
    return jsmn_token_after(valueTok);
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
        // Filtered as an int and narrowed afterwards: narrowed first, 300 would reach the filter
        // as 44.
        c->startupDutyCycle = (uint8_t)filterPwmDutyCycle(modp_atoi(value));
    } else if (strcmp(name, "stPeriod") == 0) {
        c->startupPeriod = filterPwmPeriod(modp_atoi(value));
    }
    return jsmn_token_after(valueTok);
}

// Extended fields in replies ------------------------------------------------

void writeAnalogExtended(Serial *serial, const void *record) {
    // The keys match those setAnalogExtendedField reads, so the fields of a reply can be sent back
    // in a set message; the other four pairs of writer and setter keep the same rule.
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
    // Indexes kChannelFamilies directly, so it must name the family whose record type the
    // functions below expect.
    ChannelFamilyId id;
    // Both functions take the record as a void pointer and cast it, so the compiler cannot catch a
    // function of another family in this place.
    ExtendedFieldFn setExtended;
    void (*writeExtended)(Serial *serial, const void *record);
    int (*reinit)(LoggerConfig *config);

    const char *name() const { return kChannelFamilies[id].name; }
    int count() const { return (int)kChannelFamilies[id].capacity; }
    void *find(int channel) const {
        // Negative numbers are caught here because the cast to size_t would turn -1 into a huge
        // index; the upper bound is left to settings().
        return channel < 0 ? NULL : kChannelFamilies[id].settings(getWorkingLoggerConfig(),
                                                                  (size_t)channel);
    }
};

// Lambdas without captures convert to the plain pointer reinit, each handing its driver just its
// own part of the configuration. The driver function has to return int, since the lambda's deduced
// type must match.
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

// Picks an inclusive range of ids, then writes it. With a capacity of 8, null gives 0 to 7, 3
// gives only 3, and 8 is refused; a missing token or another type gives channel 0.
int getMultiChannelConfigGeneric(Serial *serial, const jsmntok_t *json, const Family &family) {
    int first = 0, last = 0;
    if (json != NULL && !jsmn_token_unused(json) && json->type == JSMN_PRIMITIVE) {
        jsmn_trimData(json);
        if (jsmn_isNull(json)) {
            last = family.count() - 1;
        } else {
            const int id = modp_atoi(json->data);
            if (id < 0 || id >= family.count()) {
                // Refused before the first put_s, as text already sent could not be taken back.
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
        // The record starts with its ChannelConfig, so one pointer serves both calls. The 1 asks
        // for a comma, which is right since each writeExtended adds at least one field.
        json_channelConfig(serial, static_cast<const ChannelConfig *>(record), 1);
        family.writeExtended(serial, record);
        json_objEnd(serial, id < last);
    }
    serial->put_s("}}");
    return API_RESULT_REPLIED;
}

// Each key is a channel id and each value an object of fields: {"0":{...},"2":{...}} updates
// channels 0 and 2 and leaves the others alone. Input that is no such object skips the walk but
// still reaches configChanged() and the restart.
int setMultiChannelConfigGeneric(const jsmntok_t *json, const Family &family) {
    if (json != NULL && !jsmn_token_unused(json) && json->type == JSMN_OBJECT && json->size % 2 == 0) {
        const jsmntok_t *member = json + 1;
        for (int i = 0; i < json->size / 2; i++) {
            const jsmntok_t *value = member + 1;
            if (jsmn_token_unused(member) || jsmn_token_unused(value)) {
                break;
            }
            jsmn_trimData(member);
            void *record = family.find(modp_atoi(member->data));
            if (record == NULL) {
                return API_RESULT_BAD_PARAMETER;
            }
            // record goes in twice: as the common ChannelConfig and whole for setExtended. The
            // result is the token after this channel's value, which is the next key.
            member = setChannelConfig(value, static_cast<ChannelConfig *>(record),
                                      family.setExtended, record);
        }
    }
    configChanged();
    // One restart after the whole message, so the driver sees all channels of the family already
    // updated.
    return family.reinit(getWorkingLoggerConfig()) ? API_RESULT_OK : API_RESULT_FAILED;
}

}  // namespace

// Handlers have a fixed form with no place for a family, so each pair of them only binds its
// Family entry.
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

// Status and calibration ----------------------------------------------------

int api_getStatus(Serial *serial, const jsmntok_t *json) {
    (void)json;
    // The getters are called while the text goes out, so the sections of one reply can come from
    // slightly different moments.
    json_objStart(serial);
    json_objStartString(serial, "status");

    json_objStartString(serial, "system");
    json_string(serial, "model", "Trackwright/Pro", 1);
    json_int(serial, "ver_major", MAJOR_REV, 1);
    json_int(serial, "ver_minor", MINOR_REV, 1);
    json_int(serial, "ver_bugfix", BUGFIX_REV, 1);
    json_string(serial, "serial", cpu_get_serialnumber(), 1);
    json_uint(serial, "uptime", (unsigned int)getUptimeAsInt(), 0);
    // A 1 here puts the comma before the next section; telemetry, the last one, closes with 0, and
    // a section added after it would have to change that.
    json_objEnd(serial, 1);

    json_objStartString(serial, "GPS");
    json_int(serial, "init", GPS_getStatus(), 1);
    json_int(serial, "qual", GPS_getQuality(), 1);
    json_float(serial, "lat", GPS_getLatitude(), STATUS_POINT_PRECISION, 1);
    json_float(serial, "lon", GPS_getLongitude(), STATUS_POINT_PRECISION, 1);
    json_int(serial, "sats", GPS_getSatellitesUsedForPosition(), 1);
    // Reported as a whole number: the cast cuts any fraction, so 1.9 becomes 1.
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
    // The request takes no parameters, and API_RESULT_OK says only that the call returned.
    imu_calibrate_zero();
    return API_RESULT_OK;
}
