// Time channels: milliseconds since the scheduler started, and UTC milliseconds
// since 1970 from the GPS time.
#include "channelGetters.h"
#include "dateTime.h"
#include "gps.h"

int32_t channel_get_uptime(void) {
    return getUptimeAsInt();
}

int64_t channel_get_utc_millis(void) {
    return getMillisSinceEpochAsLongLong();
}
