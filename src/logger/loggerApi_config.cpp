#include "loggerApi_config.h"

#include "api.h"
#include "configStore.h"
#include "loggerConfig.h"
#include "luaScript.h"
#include "tracks.h"

int api_flashConfig(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    (void)json;
    int rc = flashLoggerConfig();
    // A failure code is handed on as it is, where the other handlers here turn a failure into a
    // fixed API result.
    return rc == 0 ? API_RESULT_OK : rc;
}

// The defaults of the configuration, the script and the track database, in that
// order; 0 when all three were written, else the first failure.
static int restoreFactoryDefaults(void) {
    // Nothing is rolled back on a failure: if the script step fails, the configuration is already
    // at its defaults and the track database has not been touched.
    if (flash_default_logger_config() != 0) {
        return -1;
    }
    // The working copy holds the defaults now; sampling follows them.
    configChanged();
    if (flash_default_script() != 0) {
        return -1;
    }
    if (flash_default_tracks() != 0) {
        return -1;
    }
    return 0;
}

int api_factoryReset(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    (void)json;
    return restoreFactoryDefaults() == 0 ? API_RESULT_OK : API_RESULT_FAILED;
}

// The text-command form of the factory reset. It shares its work with api_factoryReset() and
// differs in writing the result itself instead of returning a code.
void ResetConfig(Serial *serial, unsigned int argc, char **argv) {
    (void)argc;
    (void)argv;
    if (restoreFactoryDefaults() == 0) {
        serial->put_s("result=\"ok\";");
    } else {
        serial->put_s("result=\"error\";code=-4;");
    }
}
