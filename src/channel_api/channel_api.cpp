#include "channel_api.h"

#include <string.h>

#include "api.h"
#include "modp_atonum.h"
#include "sampleRate.h"

namespace {

// A fixed-size text field as a terminated text, whatever the field holds.
template <size_t N>
struct FieldText {
    char text[N + 1];
    explicit FieldText(const char (&field)[N]) {
        memcpy(text, field, N);
        text[N] = '\0';
    }
};

}  // namespace

bool jsmn_token_unused(const jsmntok_t *tok) {
    return tok->start == 0 && tok->end == 0;
}

const jsmntok_t *jsmn_token_after(const jsmntok_t *tok) {
    int pending = 1;
    while (pending > 0 && !jsmn_token_unused(tok)) {
        pending += tok->size - 1;
        tok++;
    }
    return tok;
}

bool jsmn_token_is_scalar(const jsmntok_t *tok) {
    return tok->type == JSMN_PRIMITIVE || tok->type == JSMN_STRING;
}

void json_channelConfig(Serial *serial, const ChannelConfig *cfg, int more) {
    // Labels and units are written escaped and never past their fields, so a
    // stored quote or an unterminated field cannot break the reply.
    const FieldText<DEFAULT_LABEL_LENGTH> label(cfg->label);
    const FieldText<DEFAULT_UNITS_LENGTH> units(cfg->units);
    json_escapedString(serial, "nm", label.text, 1);
    json_escapedString(serial, "ut", units.text, 1);
    json_float(serial, "min", cfg->min, cfg->precision, 1);
    json_float(serial, "max", cfg->max, cfg->precision, 1);
    json_int(serial, "prec", cfg->precision, 1);
    json_int(serial, "sr", decodeSampleRate(cfg->sampleRate), more);
}

const jsmntok_t *setChannelConfig(const jsmntok_t *cfgTok, ChannelConfig *cfg,
                                  ExtendedFieldFn extended, void *record) {
    if (cfgTok->type != JSMN_OBJECT || cfgTok->size % 2 != 0) {
        return jsmn_token_after(cfgTok);
    }
    const jsmntok_t *key = cfgTok + 1;
    for (int i = 0; i < cfgTok->size / 2; i++) {
        const jsmntok_t *valueTok = key + 1;
        if (jsmn_token_unused(key) || jsmn_token_unused(valueTok)) {
            break;
        }
        jsmn_trimData(key);
        const char *name = key->data;
        const char *value = NULL;
        if (jsmn_token_is_scalar(valueTok)) {
            jsmn_trimData(valueTok);
            unescapeTextField(valueTok->data);
            value = valueTok->data;
        }
        const jsmntok_t *next = jsmn_token_after(valueTok);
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
    return jsmn_token_after(cfgTok);
}

