/*
 * Both link operations succeed without touching the port or the buffer.
 */
#include "null_link.h"

int null_device_init_connection(DeviceConfig *config) {
    (void)config;
    return 0;
}

int null_device_check_connection_status(DeviceConfig *config) {
    (void)config;
    return 0;
}
