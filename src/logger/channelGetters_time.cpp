// Time channels. The uptime is the scheduler's tick count in milliseconds; the UTC
// time comes from the GPS module once it is part of the firmware (0 until then).
#include "channelGetters.h"
#include "kernel.h"

int32_t channel_get_uptime(void) {
    return (int32_t)(xTaskGetTickCount() * portTICK_RATE_MS);
}

int64_t channel_get_utc_millis(void) {
    return 0;
}
