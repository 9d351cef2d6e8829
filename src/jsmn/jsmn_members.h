// Readers of a request object's own members, for the configuration messages
// (CAN, OBD-II, tracks, script, connectivity): each looks only at the object's
// direct members, never into nested objects or other parts of the message, and
// terminates the texts it returns in place.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "jsmn.h"

// A token the tokenizer left unused (the end of what it filled).
bool jsmn_member_unused(const jsmntok_t *tok);
// The token after the whole of `tok` (its children and their children included).
const jsmntok_t *jsmn_member_skip(const jsmntok_t *tok);
// The value of the member `name` of the object `obj`; none when `obj` is not an
// object or has no such member.
const jsmntok_t *jsmn_member(const jsmntok_t *obj, const char *name);
// A member whose value is an unquoted number (primitive), terminated.
const jsmntok_t *jsmn_primitive_member(const jsmntok_t *obj, const char *name);
// A member whose value is a quoted string or a primitive, terminated.
const jsmntok_t *jsmn_text_member(const jsmntok_t *obj, const char *name);
// A primitive member read with modp_atoi; false when there is none.
bool jsmn_int_member(const jsmntok_t *obj, const char *name, int32_t *target);
// A member whose value is an unquoted plain integer between min and max (an
// index, a count or a mode); false when there is none or it is not such a number
// (out of range, too large for 32 bits, a fraction, an exponent).
bool jsmn_plain_int_member(const jsmntok_t *obj, const char *name, int32_t min, int32_t max,
                           int32_t *target);
// A primitive member read with modp_atoi and cut to 8 bits; false when there is none.
bool jsmn_byte_member(const jsmntok_t *obj, const char *name, uint8_t *target);
// A quoted string member copied into a field: at most maxChars characters, terminated.
void jsmn_string_member(const jsmntok_t *obj, const char *name, char *field, size_t maxChars);
