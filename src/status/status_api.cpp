#include "status_api.h"

#include "api.h"
#include "bluetooth.h"
#include "cellModem.h"
#include "cpu.h"
#include "dateTime.h"
#include "gps.h"
#include "lap_stats.h"
#include "launch_control.h"
#include "loggerTaskEx.h"
#include "sim900.h"
#include "versionInfo.h"

#define STATUS_POINT_PRECISION 6

int api_getStatus(Serial *serial, const jsmntok_t *json) {
    (void)json;
    json_objStart(serial);
    json_objStartString(serial, "status");

    json_objStartString(serial, "system");
    json_string(serial, "model", "Trackwright/Pro", 1);
    json_int(serial, "ver_major", MAJOR_REV, 1);
    json_int(serial, "ver_minor", MINOR_REV, 1);
    json_int(serial, "ver_bugfix", BUGFIX_REV, 1);
    json_string(serial, "serial", cpu_get_serialnumber(), 1);
    json_uint(serial, "uptime", (unsigned int)getUptimeAsInt(), 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "GPS");
    json_int(serial, "init", GPS_getStatus(), 1);
    json_int(serial, "qual", GPS_getQuality(), 1);
    json_float(serial, "lat", GPS_getLatitude(), STATUS_POINT_PRECISION, 1);
    json_float(serial, "lon", GPS_getLongitude(), STATUS_POINT_PRECISION, 1);
    json_int(serial, "sats", GPS_getSatellitesUsedForPosition(), 1);
    json_int(serial, "DOP", (int)GPS_getDOP(), 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "cell");
    json_int(serial, "init", cellmodem_get_status(), 1);
    // The modem's texts come from its replies: escaped, so any byte keeps the reply JSON.
    json_escapedString(serial, "IMEI", cell_get_IMEI(), 1);
    json_int(serial, "sig_str", cell_get_signal_strength(), 1);
    json_escapedString(serial, "number", cell_get_subscriber_number(), 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "bt");
    json_int(serial, "init", bt_get_status(), 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "logging");
    json_int(serial, "status", logging_get_status(), 1);
    json_int(serial, "dur", logging_active_time(), 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "track");
    json_int(serial, "status", (int)lapstats_get_track_status(), 1);
    json_int(serial, "trackId", lapstats_get_selected_track_id(), 1);
    json_int(serial, "inLap", lapstats_lap_in_progress() ? 1 : 0, 1);
    json_int(serial, "armed", lc_is_armed() ? 1 : 0, 0);
    json_objEnd(serial, 1);

    json_objStartString(serial, "telemetry");
    json_int(serial, "status", sim900_get_connection_status(), 1);
    json_int(serial, "dur", sim900_active_time(), 0);
    json_objEnd(serial, 0);

    json_objEnd(serial, 0);
    json_objEnd(serial, 0);
    return API_RESULT_REPLIED;
}
