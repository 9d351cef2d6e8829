/*
 * Sends the stored script as one JSON object and takes a new one page by page. A page passes the
 * member and number checks, is unescaped and goes to the script store; the shared reload flag then
 * tells the script task whether to load the result.
 */
#include "script_api.h"

#include <string.h>

#include "api.h"
#include "jsmn_members.h"
#include "luaScript.h"

namespace {

// Writes a text member with CR, LF, double quote and backslash escaped (and
// control bytes and bytes that are not UTF-8 as \u00XX), so the host reads
// back the stored text.
void json_scriptString(Serial *serial, const char *name, const char *text) {
    putKeyAndColon(serial, name);
    serial->put_c('"');
    put_escapedText(serial, text, static_cast<int>(strlen(text)));
    serial->put_c('"');
}

}  // namespace

int api_getScript(Serial *serial, const jsmntok_t *json) {
    (void)json;
    json_objStart(serial);
    json_objStartString(serial, "scriptCfg");
    json_null(serial, "page", 1);
    json_scriptString(serial, "data", getScript());
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}

int api_setScript(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    const jsmntok_t *data = jsmn_text_member(json, "data");
    const jsmntok_t *page = jsmn_text_member(json, "page");
    const jsmntok_t *mode = jsmn_text_member(json, "mode");
    if (data == NULL || page == NULL || mode == NULL) {
        setShouldReloadScript(0);
        return API_RESULT_BAD_PARAMETER;
    }
    int32_t pageNumber;
    int32_t modeNumber;
    // With N pages allowed, 0 to N-1 pass; the mode may be any 32-bit integer here.
    if (!jsmn_plainInt(page->data, 0, MAX_SCRIPT_PAGES - 1, &pageNumber) ||
        !jsmn_plainInt(mode->data, INT32_MIN, INT32_MAX, &modeNumber)) {
        setShouldReloadScript(0);
        return API_RESULT_BAD_PARAMETER;
    }
    // Rewrites the token's text in place, so the store receives real line ends and quotes instead
    // of their escapes.
    unescapeTextField(data->data);
    if (flashScriptPage(static_cast<unsigned int>(pageNumber), data->data, modeNumber) != 1) {
        setShouldReloadScript(0);
        return API_RESULT_FAILED;
    }
    // A page in any other mode clears the flag, so a half-written upload does not start a reload.
    setShouldReloadScript(modeNumber == SCRIPT_ADD_MODE_COMPLETE ? 1 : 0);
    return API_RESULT_OK;
}
