// OBD-II values: read 0 until the OBD-II module is part of the firmware; then
// forward to OBD2_get_current_PID_value.
#include "channelGetters.h"

int32_t channel_get_obd2(int channelIndex) {
    (void)channelIndex;
    return 0;
}
