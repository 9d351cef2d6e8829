// The cellular link through the SIM900 modem: reset, registration, attachment,
// the data connection, a TCP connection to the telemetry server on port 8080 in
// transparent mode, and the unit's authentication line.
#pragma once

#include "devices_common.h"

#define TELEMETRY_STATUS_IDLE 0
#define TELEMETRY_STATUS_CONNECTED 1
#define TELEMETRY_STATUS_CURRENT_CONNECTION_TERMINATED 2
#define TELEMETRY_STATUS_REJECTED_DEVICE_ID 3
#define TELEMETRY_STATUS_DATA_PLAN_NOT_AVAILABLE 4
#define TELEMETRY_STATUS_SERVER_CONNECTION_FAILED 5
#define TELEMETRY_STATUS_INTERNET_CONFIG_FAILED 6
#define TELEMETRY_STATUS_CELL_REGISTRATION_FAILED 7

#define TELEMETRY_SERVER_PORT "8080"

// 0 when connected and authenticated, 1 when any step failed.
int sim900_init_connection(DeviceConfig *config);
// 1 when what the connectivity task just received begins with "CLOSED" or
// "ERROR" (the connection is gone), else 0.
int sim900_check_connection_status(DeviceConfig *config);
int sim900_get_connection_status(void);
// Milliseconds since the server accepted the unit; 0 while not connected.
int sim900_active_time(void);

// Back to the state at start-up (tests).
void sim900_reset_state(void);
