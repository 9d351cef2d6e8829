// What every link driver of the telemetry port is handed, and the form of its
// two link operations.
#pragma once

#include <stddef.h>

#include "serial.h"

typedef struct {
    // The port the device is on.
    Serial *serial;
    // The connectivity task's receive buffer, also the driver's scratch buffer
    // for command replies.
    char *buffer;
    size_t length;
} DeviceConfig;

// init_connection: 0 when the link is up and ready to carry data.
// check_connection_status: 0 while the link is up, other values once it is lost.
typedef int (*device_link_fn)(DeviceConfig *config);
