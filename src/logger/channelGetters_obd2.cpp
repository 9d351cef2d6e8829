// OBD-II values: the last value the OBD-II task read for each PID slot.
#include "OBD2.h"
#include "channelGetters.h"

int32_t channel_get_obd2(int channelIndex) {
    return OBD2_get_current_PID_value(channelIndex);
}
