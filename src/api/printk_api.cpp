#include "printk_api.h"

#include "api.h"
#include "printk.h"

int api_getLogfile(Serial *serial, const jsmntok_t *json) {
    (void)json;
    serial->put_s("{\"logfile\":\"");
    read_log_to_serial(serial, 1);
    serial->put_s("\"}");
    return API_RESULT_REPLIED;
}

int api_setLogfileLevel(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    const jsmntok_t *level = findValueNode(json, "level");
    if (level == NULL) {
        return API_RESULT_BAD_PARAMETER;
    }
    // A number that is not a plain one, or does not fit 32 bits, is refused (read
    // as modp_atoi reads it, it would give another level).
    int32_t value;
    if (!jsmn_plainInt(level->data, INT32_MIN, INT32_MAX, &value)) {
        return API_RESULT_BAD_PARAMETER;
    }
    // The log knows levels 0 to 8 and ignores others.
    if (value >= EMERG && value <= TRACE) {
        set_log_level((enum log_level)value);
    }
    return API_RESULT_OK;
}
