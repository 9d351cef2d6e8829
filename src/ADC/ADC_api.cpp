#include "ADC_api.h"

#include <string.h>

#include "ADC.h"
#include "api.h"
#include "channel_family_api.h"
#include "modp_atonum.h"

namespace {

#define SCALING_PRECISION 7
#define ALPHA_PRECISION 2
#define MAP_PRECISION 2

// Reads one row of the analog scaling map: `raw` or `scal` and an array of up
// to five numbers; other elements and rows change nothing.
const jsmntok_t *setScalingRow(ScalingMap *map, const jsmntok_t *rowKey) {
    const jsmntok_t *array = rowKey + 1;
    if (jsmn_token_unused(rowKey) || jsmn_token_unused(array)) {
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
        for (int k = 0; k < array->size && !jsmn_token_unused(element); k++) {
            if (element->type == JSMN_PRIMITIVE && k < ANALOG_SCALING_BINS) {
                jsmn_trimData(element);
                target[k] = modp_atof(element->data);
            }
            element = jsmn_token_after(element);
        }
    }
    return jsmn_token_after(array);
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
    return jsmn_token_after(valueTok);
}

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

const ChannelFamilyMessages kAnalog = {CHANNEL_FAMILY_MESSAGES_INFO(ChannelFamily_Analog),
                                       channel_family_array_settings<&LoggerConfig::ADCConfigs>,
                                       setAnalogExtendedField, writeAnalogExtended,
                                       [](LoggerConfig *c) { return ADC_init(c->ADCConfigs); }};

}  // namespace

int api_getAnalogConfig(Serial *serial, const jsmntok_t *json) {
    return channel_family_get_config(serial, json, &kAnalog);
}

int api_setAnalogConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    return channel_family_set_config(json, &kAnalog);
}
