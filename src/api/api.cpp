// The JSON API dispatcher.
#include "api.h"

#include <string.h>

#include "kernel.h"
#include "printk.h"
#include "serial_ports.h"

// The message table is in api_table.cpp.

namespace {

// Token stores. The dispatcher runs on two tasks: the USB message task for the
// USB port and the connectivity task for the telemetry port. Each of the two
// has its own token array and parser, so neither task ever waits for the other
// (a lock held over a handler would let a host that stops reading one port
// stall the API on the other). Every slot is cleared before each message, and
// each array has one slot more than the parser may fill, so the lookups always
// meet an unused slot at the end.
struct TokenStore {
    jsmn_parser parser;
    jsmntok_t tokens[JSON_TOKENS + 1];
};

enum { STORE_USB = 0, STORE_OTHER = 1, STORE_COUNT = 2 };
TokenStore g_tokenStores[STORE_COUNT];

TokenStore *store_for(Serial *serial) {
    Serial *usb = get_serial(SERIAL_USB);
    return &g_tokenStores[(usb != NULL && serial == usb) ? STORE_USB : STORE_OTHER];
}

api_func find_handler(const api_t *table, const char *name) {
    for (const api_t *row = table; row->cmd != NULL; row++) {
        if (strcmp(row->cmd, name) == 0) {
            return row->func;
        }
    }
    return NULL;
}

}  // namespace

void initApi(void) {
    for (TokenStore &store : g_tokenStores) {
        jsmn_init(&store.parser);
        memset(store.tokens, 0, sizeof(store.tokens));
    }
}

int process_api_table(const api_t *table, Serial *serial, char *buffer, size_t bufferSize) {
    // A line that is not terminated within its buffer is not a request.
    if (buffer == NULL || bufferSize == 0 || memchr(buffer, '\0', bufferSize) == NULL) {
        return API_RESULT_BAD_MESSAGE;
    }
    TokenStore *store = store_for(serial);
    jsmntok_t *tokens = store->tokens;
    jsmn_init(&store->parser);
    memset(tokens, 0, sizeof(store->tokens));

    int r = jsmn_parse(&store->parser, buffer, tokens, JSON_TOKENS);
    if (r != JSMN_SUCCESS) {
        printk_int_msg(WARNING, "API Error: ", r);
        return API_RESULT_BAD_MESSAGE;
    }
    if (tokens[0].type != JSMN_OBJECT || tokens[0].size != 2 || tokens[1].type != JSMN_STRING) {
        return API_RESULT_BAD_MESSAGE;
    }
    const char *name = jsmn_trimData(&tokens[1])->data;
    api_func handler = find_handler(table, name);
    if (handler == NULL) {
        json_sendResult(serial, name, API_RESULT_UNKNOWN);
        put_crlf(serial);
        return API_RESULT_UNKNOWN;
    }
    int result = handler(serial, &tokens[2]);
    if (result != API_RESULT_REPLIED) {
        json_sendResult(serial, name, result);
    }
    put_crlf(serial);
    return result;
}

int api_heart_beat(Serial *serial, const jsmntok_t *json) {
    (void)json;
    json_objStart(serial);
    json_int(serial, "hb", (int)(xTaskGetTickCount() * portTICK_RATE_MS), 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}
