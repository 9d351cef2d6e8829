// The Bluetooth serial module on the telemetry port. Provisioning finds the rate
// the module runs at (probing 115200, 9600, 230400), switches it to the
// configured rate and names it; afterwards the module is transparent. The module
// cannot tell whether a remote device is connected, so the link is always up.
#pragma once

#include "devices_common.h"

#define BT_STATUS_NOT_INIT 0
#define BT_STATUS_PROVISIONED 1
#define BT_STATUS_ERROR 2

// Provisions the module and leaves the port at the configured rate; always 0.
int bt_init_connection(DeviceConfig *config);
// Always 0: the link is never reported lost.
int bt_check_connection_status(DeviceConfig *config);
// The provisioning status (BT_STATUS_*).
int bt_get_status(void);
