// The channel families' ids in record order, with the name the configuration
// messages and the capabilities give each and the channels it can hold. The
// family order is defined here once; it sits below the drivers so each driver's
// messages can name its family. The logger's table (src/logger/channelFamilies.h)
// adds a row a family of what the sampler, the record and the defaults need.
#pragma once

#include <stddef.h>

#include "loggerConfig.h"

// Script-defined channels, kept by src/virtual_channel outside the configuration.
#define MAX_VIRTUAL_CHANNELS 10

// The families, in record order.
typedef enum {
    ChannelFamily_Time,
    ChannelFamily_Analog,
    ChannelFamily_Imu,
    ChannelFamily_Timer,
    ChannelFamily_Gpio,
    ChannelFamily_Pwm,
    ChannelFamily_Obd2,
    ChannelFamily_Virtual,
    ChannelFamily_Gps,
    ChannelFamily_Lap,
    CHANNEL_FAMILY_COUNT,
} ChannelFamilyId;

typedef struct {
    ChannelFamilyId id;
    // The family's name in the channel configuration messages and the
    // capabilities ("analog" for getAnalogCfg); NULL for families without them.
    const char *name;
    // The channels the family can hold.
    size_t capacity;
} ChannelFamilyInfo;

inline constexpr ChannelFamilyInfo kChannelFamilyInfo[CHANNEL_FAMILY_COUNT] = {
    {ChannelFamily_Time, NULL, CONFIG_TIME_CHANNELS},
    {ChannelFamily_Analog, "analog", CONFIG_ADC_CHANNELS},
    {ChannelFamily_Imu, "imu", CONFIG_IMU_CHANNELS},
    {ChannelFamily_Timer, "timer", CONFIG_TIMER_CHANNELS},
    {ChannelFamily_Gpio, "gpio", CONFIG_GPIO_CHANNELS},
    {ChannelFamily_Pwm, "pwm", CONFIG_PWM_CHANNELS},
    {ChannelFamily_Obd2, NULL, OBD2_CHANNELS},
    {ChannelFamily_Virtual, NULL, MAX_VIRTUAL_CHANNELS},
    {ChannelFamily_Gps, NULL, CONFIG_GPS_CHANNELS},
    {ChannelFamily_Lap, NULL, CONFIG_LAP_CHANNELS},
};

// The settings record of channel `i` of a family kept as an array member of
// the configuration (ADCConfigs, ...), or NULL past its end.
template <auto Array>
void *channel_family_array_settings(LoggerConfig *config, size_t i) {
    auto &records = config->*Array;
    return i < sizeof records / sizeof records[0] ? &records[i] : NULL;
}

namespace channel_family_info_detail {
constexpr bool rows_in_id_order() {
    for (size_t i = 0; i < CHANNEL_FAMILY_COUNT; i++) {
        if (kChannelFamilyInfo[i].id != (ChannelFamilyId)i) {
            return false;
        }
    }
    return true;
}
}  // namespace channel_family_info_detail

static_assert(channel_family_info_detail::rows_in_id_order(),
              "kChannelFamilyInfo[id] is the family with that id");
