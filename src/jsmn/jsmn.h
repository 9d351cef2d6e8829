// JSON messages: the in-place tokenizer, the token lookup helpers used by the
// API handlers and the JSON writer helpers that stream a reply to a port.
//
// Nothing here allocates. Tokens point into the caller's message buffer; the
// lookups terminate token texts in place, so tokens are valid only while that
// buffer still holds the message.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "serial.h"

typedef enum : uint8_t {
    JSMN_PRIMITIVE = 0,
    JSMN_OBJECT = 1,
    JSMN_ARRAY = 2,
    JSMN_STRING = 3,
} jsmntype_t;

typedef enum {
    JSMN_ERROR_NOMEM = -1,  // token array full
    JSMN_ERROR_INVAL = -2,  // invalid character or mismatched bracket
    JSMN_ERROR_PART = -3,   // input ended inside a string or an open container
    JSMN_SUCCESS = 0,
} jsmnerr_t;

// One token. Offsets and counts are 16-bit, so a token takes 12 bytes on the
// target rather than 20 (the API keeps two stores of 201): messages are one line
// of at most 1024 characters, and jsmn_parse refuses a text longer than
// JSMN_MAX_TEXT.
typedef struct {
    char *data;     // first character of the token's text inside the message
    int16_t start;  // offset of the first character; -1 while unset
    int16_t end;    // offset one past the last character; -1 while a container is open
    int16_t size;   // number of direct children (an object counts keys and values)
    jsmntype_t type;
} jsmntok_t;
static_assert(sizeof(jsmntok_t) == sizeof(char *) + 8, "a token is a pointer and four halves");

// The longest text a token's offsets can describe.
#define JSMN_MAX_TEXT 32767

typedef struct {
    unsigned int pos;      // offset of the character being examined
    unsigned int toknext;  // index of the next free token
    int toksuper;          // index of the innermost open container, -1 for none
} jsmn_parser;

// The API's token store holds this many tokens per dispatching port.
#define JSON_TOKENS 200

void jsmn_init(jsmn_parser *parser);
// Tokenizes the NUL-terminated text `js` into `tokens` (capacity num_tokens).
// A text longer than JSMN_MAX_TEXT is refused whole with JSMN_ERROR_NOMEM.
jsmnerr_t jsmn_parse(jsmn_parser *parser, char *js, jsmntok_t *tokens, unsigned int num_tokens);
// Terminates the token's text in place (at offset end - start from data) and
// returns the token; afterwards tok->data reads as the token's text.
const jsmntok_t *jsmn_trimData(const jsmntok_t *tok);
// 1 when the token's text begins with "nul".
int jsmn_isNull(const jsmntok_t *tok);

// Token lookups. A token array handed to these must be cleared to zero before
// tokenizing and must end with at least one unused slot (start = 0, end = 0):
// the walk stops at the first unused slot. The API's stores always have one.
//
// findNode walks forward from `node` through every following token (any depth,
// keys and values alike), terminating each, and returns the first whose text is
// exactly `name`; none when it meets an unused slot.
const jsmntok_t *findNode(const jsmntok_t *node, const char *name);
// findNode, then the token right after the match must be a used primitive; it is
// terminated and returned, else none.
const jsmntok_t *findValueNode(const jsmntok_t *node, const char *name);
// Reads a terminated text that is a plain integer (an optional '-', then digits,
// nothing else: no '+', no fraction, no exponent) between `min` and `max`
// inclusive into *target; 0 (and *target untouched) for anything else, a number
// too large for 32 bits included. For indexes, pages and counts, where a number
// that does not fit must be refused rather than read as another slot.
int jsmn_plainInt(const char *text, int32_t min, int32_t max, int32_t *target);
// The field's primitive value read with modp_atoi into *target; 1 when found.
int setIntValueIfExists(const jsmntok_t *root, const char *fieldName, int32_t *target);
// As above, cut to 8 bits, passed through `filter` when given and cut again.
int setUnsignedCharValueIfExists(const jsmntok_t *root, const char *fieldName, uint8_t *target,
                                 int (*filter)(int));
// The field's string value copied into target as the host sent it, escapes and
// all: at most maxLen - 1 characters and always a terminating NUL; 1 when found.
int setStringValueIfExists(const jsmntok_t *root, const char *fieldName, char *target,
                           size_t maxLen);
// Decodes JSON string text in place: every JSON escape (\" \\ \/ \b \f \n \r
// \t) becomes its character and \uXXXX (a surrogate pair too) its UTF-8 bytes.
// A text ends at its first NUL, so \u0000 becomes a space, as do an escape that
// is not JSON's and \u without four hex digits; half a surrogate pair becomes
// U+FFFD. A final lone backslash is dropped.
void unescapeTextField(char *data);

// JSON writers. `more` non-zero: a comma follows what was written.
void putQuotedStr(Serial *serial, const char *text);
void putKeyAndColon(Serial *serial, const char *key);
void putNull(Serial *serial);
void putCommaIfNecessary(Serial *serial, int necessary);

void json_objStart(Serial *serial);
void json_objStartString(Serial *serial, const char *label);
void json_objStartInt(Serial *serial, int label);
void json_objEnd(Serial *serial, int more);
void json_arrayStart(Serial *serial, const char *name);  // name may be none
void json_arrayEnd(Serial *serial, int more);
void json_valueStart(Serial *serial, const char *name);
void json_null(Serial *serial, const char *name, int more);
void json_int(Serial *serial, const char *name, int value, int more);
void json_uint(Serial *serial, const char *name, unsigned int value, int more);
void json_float(Serial *serial, const char *name, float value, int precision, int more);
// The value through put_escapedString (always a valid JSON string, whatever the
// value holds); `"name":null` when value is none.
void json_string(Serial *serial, const char *name, const char *value, int more);
// The value through put_escapedString, as json_string.
void json_escapedString(Serial *serial, const char *name, const char *value, int more);
void json_arrayElementInt(Serial *serial, int value, int more);
void json_arrayElementFloat(Serial *serial, float value, int precision, int more);
// {"messageName":{"rc":N}} without a line end.
void json_sendResult(Serial *serial, const char *messageName, int resultCode);
