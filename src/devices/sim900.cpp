// The cellular link driver.
//
// Design: sim900_init_connection runs the whole connection from the start every
// time (leave transparent mode, reset, registration, attachment, data connection,
// server connection, authentication); each failed step sets the telemetry status
// and returns 1, and the connectivity task tries again. Once connected the modem
// is a byte pipe; the only sign of a lost connection is a "CLOSED" or "ERROR"
// line, which the connectivity task receives and this driver then recognises.
//
// Invariants: neither the device id nor the access-point password reaches the
// log; the active-since time is 0 whenever the unit is not authenticated.
#include "sim900.h"

#include <string.h>

#include "cellModem.h"
#include "cpu.h"
#include "dateTime.h"
#include "jsmn.h"
#include "loggerConfig.h"
#include "printk.h"
#include "taskUtil.h"
#include "versionInfo.h"

#define AUTH_ACCEPTED "{\"status\":\"ok\"}"
#define VERSION_TEXT_OF(n) #n
#define VERSION_TEXT(major, minor, bugfix) \
    VERSION_TEXT_OF(major) "." VERSION_TEXT_OF(minor) "." VERSION_TEXT_OF(bugfix)

static volatile int g_connection_status = TELEMETRY_STATUS_IDLE;
static volatile int g_active_since = 0;

void sim900_reset_state(void) {
    g_connection_status = TELEMETRY_STATUS_IDLE;
    g_active_since = 0;
}

static void writeAuth(Serial *serial, const char *deviceId) {
    json_objStart(serial);
    json_objStartString(serial, "auth");
    // Escaped, so an id holding quotes cannot change the line's members.
    json_escapedString(serial, "deviceId", deviceId, 1);
    json_int(serial, "apiVer", 1, 1);
    json_string(serial, "device", "TWP", 1);
    json_string(serial, "ver", VERSION_TEXT(MAJOR_REV, MINOR_REV, BUGFIX_REV), 1);
    json_string(serial, "sn", cpu_get_serialnumber(), 0);
    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    serial->put_s("\n");
}

static int authenticate(Serial *serial, const char *deviceId) {
    for (int i = 0; i < 5; i++) {
        serial->put_s(" ");
        delayMs(250);
    }
    writeAuth(serial, deviceId);
    printk(DEBUG, "sending auth- deviceId: \r\n");
    for (int i = 0; i < 20; i++) {
        readModemWait(serial, 1000);
        if (strncmp(cellmodem_buffer(), AUTH_ACCEPTED, sizeof(AUTH_ACCEPTED) - 1) == 0) {
            return 1;
        }
    }
    return 0;
}

int sim900_init_connection(DeviceConfig *config) {
    Serial *serial = config->serial;
    cellmodem_set_buffer(config->buffer, config->length);
    printk(DEBUG, "init cell connection\r\n");
    g_active_since = 0;

    const ConnectivityConfig *conn = &getWorkingLoggerConfig()->ConnectivityConfigs;
    if (initCellModem(serial) != 0) {
        g_connection_status = TELEMETRY_STATUS_CELL_REGISTRATION_FAILED;
        printk(WARNING, "Failed to init cell connection\r\n");
        return 1;
    }
    const CellularConfig *cell = &conn->cellularConfig;
    if (configureNet(serial, cell->apnHost, cell->apnUser, cell->apnPass) != 0) {
        g_connection_status = TELEMETRY_STATUS_INTERNET_CONFIG_FAILED;
        printk(ERR, "Failed to configure network\r\n");
        return 1;
    }
    printk(INFO, "cell: network configured\r\n");
    const TelemetryConfig *tel = &conn->telemetryConfig;
    if (connectNet(serial, tel->telemetryServerHost, TELEMETRY_SERVER_PORT, 0) != 0) {
        g_connection_status = TELEMETRY_STATUS_SERVER_CONNECTION_FAILED;
        printk_str_msg(ERR, "err: server connect ", tel->telemetryServerHost);
        return 1;
    }
    printk(INFO, "cell: server connected\r\n");
    if (!authenticate(serial, tel->telemetryDeviceId)) {
        g_connection_status = TELEMETRY_STATUS_REJECTED_DEVICE_ID;
        printk(ERR, "err: auth- token: \r\n");
        return 1;
    }
    printk(INFO, "cell: server authenticated\r\n");
    g_connection_status = TELEMETRY_STATUS_CONNECTED;
    const int now = getUptimeAsInt();
    // 0 means "not connected": an acceptance at uptime 0 is noted as 1 ms.
    g_active_since = now > 0 ? now : 1;
    return 0;
}

int sim900_check_connection_status(DeviceConfig *config) {
    cellmodem_set_buffer(config->buffer, config->length);
    const char *text = config->buffer;
    if (strncmp(text, "CLOSED", 6) == 0 || strncmp(text, "ERROR", 5) == 0) {
        g_connection_status = TELEMETRY_STATUS_CURRENT_CONNECTION_TERMINATED;
        g_active_since = 0;
        printk(DEBUG, "cell disconnected\r\n");
        return 1;
    }
    return 0;
}

int sim900_get_connection_status(void) {
    return g_connection_status;
}

int sim900_active_time(void) {
    const int since = g_active_since;
    return since == 0 ? 0 : getUptimeAsInt() - since;
}
