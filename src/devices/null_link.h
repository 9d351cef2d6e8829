// The null link: always up.
#pragma once

#include "devices_common.h"

int null_device_init_connection(DeviceConfig *config);
int null_device_check_connection_status(DeviceConfig *config);
