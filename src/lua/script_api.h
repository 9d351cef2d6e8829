// The script store's messages: the stored script read back and written page by
// page, the runtime told to reload it when the upload is complete.
#pragma once

#include "jsmn.h"
#include "serial.h"

// {"getScriptCfg":...} / {"setScriptCfg":{"data":"...","page":P,"mode":M}}
int api_getScript(Serial *serial, const jsmntok_t *json);
int api_setScript(Serial *serial, const jsmntok_t *json);
