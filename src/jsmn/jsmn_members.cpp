/*
 * Walks a tokenized object one key and value pair at a time, jumping over nested containers by
 * their offsets, so a name matches only a direct member. The typed readers all go through
 * jsmn_member, then check the value's type and terminate its text before converting or copying it.
 * A member that is missing or of the wrong type leaves the caller's target untouched.
 */
#include "jsmn_members.h"

#include <string.h>

#include "loggerConfig.h"
#include "modp_atonum.h"

bool jsmn_member_unused(const jsmntok_t *tok) {
    return tok->start == 0 && tok->end == 0;
}

const jsmntok_t *jsmn_member_skip(const jsmntok_t *tok) {
    const jsmntok_t *next = tok + 1;
    if (tok->type == JSMN_OBJECT || tok->type == JSMN_ARRAY) {
        // Children start before their container's end. In {"a":{"b":1},"c":2} the inner object
        // spans 5 to 12, so b (7) and 1 (10) are passed and c (14) stops the walk. An unused slot
        // starts at 0 and would otherwise count as a child.
        while (!jsmn_member_unused(next) && next->start < tok->end) {
            next++;
        }
    }
    return next;
}

const jsmntok_t *jsmn_member(const jsmntok_t *obj, const char *name) {
    if (obj == NULL || jsmn_member_unused(obj) || obj->type != JSMN_OBJECT) {
        return NULL;
    }
    const jsmntok_t *key = obj + 1;
    // size counts keys and values: two members give 4, so i takes 0 and 2. A last key without a
    // value is not read.
    for (int i = 0; i + 1 < obj->size; i += 2) {
        if (jsmn_member_unused(key)) {
            return NULL;
        }
        const jsmntok_t *value = key + 1;
        if (jsmn_member_unused(value)) {
            return NULL;
        }
        if (key->data != NULL) {
            jsmn_trimData(key);
            if (strcmp(key->data, name) == 0) {
                return value;
            }
        }
        key = jsmn_member_skip(value);
    }
    return NULL;
}

const jsmntok_t *jsmn_primitive_member(const jsmntok_t *obj, const char *name) {
    const jsmntok_t *value = jsmn_member(obj, name);
    if (value == NULL || value->type != JSMN_PRIMITIVE || value->data == NULL) {
        return NULL;
    }
    return jsmn_trimData(value);
}

const jsmntok_t *jsmn_text_member(const jsmntok_t *obj, const char *name) {
    const jsmntok_t *value = jsmn_member(obj, name);
    if (value == NULL || value->data == NULL ||
        (value->type != JSMN_PRIMITIVE && value->type != JSMN_STRING)) {
        return NULL;
    }
    return jsmn_trimData(value);
}

bool jsmn_int_member(const jsmntok_t *obj, const char *name, int32_t *target) {
    const jsmntok_t *value = jsmn_primitive_member(obj, name);
    if (value == NULL) {
        return false;
    }
    *target = modp_atoi(value->data);
    return true;
}

bool jsmn_plain_int_member(const jsmntok_t *obj, const char *name, int32_t min, int32_t max,
                           int32_t *target) {
    const jsmntok_t *value = jsmn_primitive_member(obj, name);
    return value != NULL && jsmn_plainInt(value->data, min, max, target);
}

// The cut wraps rather than clamps: 300 is stored as 44 and -1 as 255.
bool jsmn_byte_member(const jsmntok_t *obj, const char *name, uint8_t *target) {
    int32_t v;
    if (!jsmn_int_member(obj, name, &v)) {
        return false;
    }
    *target = static_cast<uint8_t>(v);
    return true;
}

void jsmn_string_member(const jsmntok_t *obj, const char *name, char *field, size_t maxChars) {
    const jsmntok_t *value = jsmn_member(obj, name);
    if (value == NULL || value->type != JSMN_STRING || value->data == NULL) {
        return;
    }
    jsmn_trimData(value);
    // The size passed on includes the terminating NUL, hence one more than maxChars.
    setTextField(field, value->data, maxChars + 1);
}
