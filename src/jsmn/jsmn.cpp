// The JSON tokenizer: one forward pass that records where each token lies in
// the message; nothing is copied.
#include "jsmn.h"

#include <string.h>

namespace {

// Hands out the next slot, or NULL with the parser unchanged when the array is full. Start and end
// become -1, which marks the slot as taken but not open, and keeps it distinct from a cleared
// slot, where both are 0.
jsmntok_t *take_token(jsmn_parser *parser, jsmntok_t *tokens, unsigned int num_tokens) {
    if (parser->toknext >= num_tokens) {
        return NULL;
    }
    jsmntok_t *tok = &tokens[parser->toknext++];
    tok->data = NULL;
    tok->start = -1;
    tok->end = -1;
    tok->size = 0;
    return tok;
}

// The casts to 16 bits lose nothing, because jsmn_parse has already refused any text longer than
// JSMN_MAX_TEXT.
void fill_token(jsmntok_t *tok, jsmntype_t type, char *js, int start, int end) {
    tok->type = type;
    tok->start = (int16_t)start;
    tok->end = (int16_t)end;
    tok->data = js + start;
    tok->size = 0;
}

// Counts a new token in its innermost open container; a top-level token has none to count in. For
// {"a":1} the object ends with size 2, one for the key and one for the value.
void grow_parent(jsmn_parser *parser, jsmntok_t *tokens) {
    if (parser->toksuper != -1) {
        tokens[parser->toksuper].size++;
    }
}

// More than JSMN_MAX_TEXT characters before the NUL.
bool text_too_long(const char *js) {
    // The bound is inclusive so that the NUL of a text of exactly JSMN_MAX_TEXT characters is
    // still found. The scan stops at the NUL and reads nothing beyond it.
    for (unsigned int i = 0; i <= JSMN_MAX_TEXT; i++) {
        if (js[i] == '\0') {
            return false;
        }
    }
    return true;
}

bool is_open(const jsmntok_t *tok) {
    return tok->start != -1 && tok->end == -1;
}

// Searches backwards, so the first open token met is the innermost container, and it must match
// the bracket. In {"a":[1]} the ']' at offset 7 skips the finished token 1, gives the array end 8
// and makes the object the parent again; the '}' then gives the object end 9 and leaves no parent.
// A bracket with nothing open is invalid.
jsmnerr_t close_container(jsmn_parser *parser, jsmntok_t *tokens, char c) {
    jsmntype_t wanted = c == '}' ? JSMN_OBJECT : JSMN_ARRAY;
    for (int i = (int)parser->toknext - 1; i >= 0; i--) {
        jsmntok_t *tok = &tokens[i];
        if (!is_open(tok)) {
            continue;
        }
        if (tok->type != wanted) {
            return JSMN_ERROR_INVAL;
        }
        tok->end = (int16_t)(parser->pos + 1);
        parser->toksuper = -1;
        for (int j = i - 1; j >= 0; j--) {
            if (is_open(&tokens[j])) {
                parser->toksuper = j;
                break;
            }
        }
        return JSMN_SUCCESS;
    }
    return JSMN_ERROR_INVAL;
}

bool is_escapable(char c) {
    switch (c) {
        case '"':
        case '/':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
        case 'u':
            return true;
        default:
            return false;
    }
}

// Takes a slot only once the closing quote is found, so a failure uses up no token and puts pos
// back on the opening quote. The token excludes both quotes: "ab" at offset 0 gets start 1 and end
// 3. Escapes are checked but stay in the text as written.
jsmnerr_t parse_string(jsmn_parser *parser, char *js, jsmntok_t *tokens, unsigned int num_tokens) {
    const unsigned int opening = parser->pos;
    for (unsigned int p = opening + 1;; p++) {
        char c = js[p];
        if (c == '\0') {
            parser->pos = opening;
            return JSMN_ERROR_PART;
        }
        if (c == '\\') {
            if (!is_escapable(js[p + 1])) {
                parser->pos = opening;
                return JSMN_ERROR_INVAL;
            }
            p++;
            continue;
        }
        if (c == '"') {
            jsmntok_t *tok = take_token(parser, tokens, num_tokens);
            if (tok == NULL) {
                parser->pos = opening;
                return JSMN_ERROR_NOMEM;
            }
            fill_token(tok, JSMN_STRING, js, (int)opening + 1, (int)p);
            grow_parent(parser, tokens);
            parser->pos = p;
            return JSMN_SUCCESS;
        }
    }
}

bool ends_primitive(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\r':
        case '\n':
        case ' ':
        case ',':
        case ':':
        case ']':
        case '}':
            return true;
        default:
            return false;
    }
}

// On success parser->pos is left on the delimiter that ended the primitive.
jsmnerr_t parse_primitive(jsmn_parser *parser, char *js, jsmntok_t *tokens,
                          unsigned int num_tokens) {
    // Takes everything up to a delimiter as one token without checking that it is a number, true,
    // false or null. The NUL counts as a delimiter, so a primitive may end the text.
    const unsigned int first = parser->pos;
    unsigned int p = first;
    for (; !ends_primitive(js[p]); p++) {
        // Made unsigned so that bytes above 0x7F compare as large values even where char is
        // signed.
        unsigned char c = (unsigned char)js[p];
        if (c < 0x20 || c > 0x7E) {
            parser->pos = first;
            return JSMN_ERROR_INVAL;
        }
    }
    jsmntok_t *tok = take_token(parser, tokens, num_tokens);
    if (tok == NULL) {
        parser->pos = first;
        return JSMN_ERROR_NOMEM;
    }
    fill_token(tok, JSMN_PRIMITIVE, js, (int)first, (int)p);
    grow_parent(parser, tokens);
    parser->pos = p;
    return JSMN_SUCCESS;
}

}  // namespace

// Needed before each new message, since jsmn_parse carries on from whatever position and token
// index the parser holds.
void jsmn_init(jsmn_parser *parser) {
    parser->pos = 0;
    parser->toknext = 0;
    parser->toksuper = -1;
}

jsmnerr_t jsmn_parse(jsmn_parser *parser, char *js, jsmntok_t *tokens, unsigned int num_tokens) {
    if (text_too_long(js)) {
        return JSMN_ERROR_NOMEM;  // the offsets would not fit a token
    }
    while (js[parser->pos] != '\0') {
        char c = js[parser->pos];
        jsmnerr_t r = JSMN_SUCCESS;
        switch (c) {
            case '{':
            case '[': {
                jsmntok_t *tok = take_token(parser, tokens, num_tokens);
                if (tok == NULL) {
                    return JSMN_ERROR_NOMEM;
                }
                // Must run before toksuper moves to the new container, or the container would be
                // counted as its own child.
                grow_parent(parser, tokens);
                tok->type = c == '{' ? JSMN_OBJECT : JSMN_ARRAY;
                tok->start = (int16_t)parser->pos;
                tok->data = js + parser->pos;
                parser->toksuper = (int)parser->toknext - 1;
                break;
            }
            case '}':
            case ']':
                r = close_container(parser, tokens, c);
                break;
            case '"':
                r = parse_string(parser, js, tokens, num_tokens);
                break;
            case '\t':
            case '\r':
            case '\n':
            case ' ':
            // Colons and commas are passed over like blanks; their placement is not checked.
            case ':':
            case ',':
                break;
            default:
                r = parse_primitive(parser, js, tokens, num_tokens);
                if (r != JSMN_SUCCESS) {
                    return r;
                }
                // The delimiter may be a closing bracket, which the switch still has to see; the
                // increment below would skip it.
                continue;  // go on at the delimiter itself
        }
        if (r != JSMN_SUCCESS) {
            return r;
        }
        parser->pos++;
    }
    // A container still open at the end of the text means that the message was cut short.
    for (unsigned int i = 0; i < parser->toknext; i++) {
        if (is_open(&tokens[i])) {
            return JSMN_ERROR_PART;
        }
    }
    return JSMN_SUCCESS;
}

// Overwrites the character just after the token: the closing quote of a string, the delimiter of a
// primitive. The tokenizer needs those characters, so trim only after jsmn_parse has finished.
// Tokens without a valid end are left alone, and trimming twice does no more than trimming once.
const jsmntok_t *jsmn_trimData(const jsmntok_t *tok) {
    if (tok->data != NULL && tok->end >= tok->start) {
        tok->data[tok->end - tok->start] = '\0';
    }
    return tok;
}

// Compares only a prefix, so it works on an untrimmed token too, and a string such as "nullable"
// also counts.
int jsmn_isNull(const jsmntok_t *tok) {
    return tok->data != NULL && strncmp(tok->data, "nul", 3) == 0;
}
