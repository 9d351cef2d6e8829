#include "configStore.h"

#include <string.h>

#include "channelFamilies.h"
#include "memory.h"
#include "modp_numtoa.h"
#include "printk.h"
#include "sampleRate.h"

const LoggerConfig *getSavedLoggerConfig(void) {
    return static_cast<const LoggerConfig *>(memory_region(FLASH_CONFIG_ADDRESS));
}

void sPrintStrInt(char *dest, const char *str, int i) {
    size_t len = strlen(str);
    memcpy(dest, str, len);
    modp_itoa10(i, dest + len);
}

static void resetConnectivityConfig(ConnectivityConfig *c) {
    BluetoothConfig *bt = &c->bluetoothConfig;
    bt->btEnabled = 1;
    setTextField(bt->deviceName, DEFAULT_BT_DEVICE_NAME, sizeof(bt->deviceName));
    setTextField(bt->passcode, DEFAULT_BT_PASSCODE, sizeof(bt->passcode));
    bt->baudRate = DEFAULT_BT_BAUD;

    CellularConfig *cell = &c->cellularConfig;
    cell->cellEnabled = 0;
    setTextField(cell->apnHost, DEFAULT_APN_HOST, sizeof(cell->apnHost));
    setTextField(cell->apnUser, "", sizeof(cell->apnUser));
    setTextField(cell->apnPass, "", sizeof(cell->apnPass));

    TelemetryConfig *tel = &c->telemetryConfig;
    tel->backgroundStreaming = 1;
    setTextField(tel->telemetryDeviceId, "", sizeof(tel->telemetryDeviceId));
    setTextField(tel->telemetryServerHost, DEFAULT_TELEMETRY_SERVER_HOST,
                 sizeof(tel->telemetryServerHost));
}

static void resetLoggerConfig(LoggerConfig *config) {
    // Every field and padding byte is written, except the two bytes after the PWM
    // clock and the reserved bytes after the first, which keep what they held.
    uint8_t keptPadding[sizeof(config->padding1)];
    char keptReserved[LOGGER_CONFIG_PADDING_LENGTH];
    memcpy(keptPadding, config->padding1, sizeof(keptPadding));
    memcpy(keptReserved, config->padding_data, sizeof(keptReserved));
    memset(config, 0, sizeof(*config));
    memcpy(config->padding1, keptPadding, sizeof(keptPadding));
    memcpy(config->padding_data + 1, keptReserved + 1, sizeof(keptReserved) - 1);
    config->padding_data[0] = 0;

    config->TwpVersionInfo = g_firmwareVersion;
    config->PWMClockFrequency = 20000;
    channel_families_reset(config);
    config->CanConfig.enabled = 1;
    config->CanConfig.baud[0] = 500000;
    config->TrackConfigs.radius = 0.0001f;
    config->TrackConfigs.auto_detect = 1;
    resetConnectivityConfig(&config->ConnectivityConfigs);
}

// A loaded image may come from a write that stopped part way; its text fields are
// kept terminated and its PID count within the table, so no reader runs past them.
static void sanitizeLoggerConfig(LoggerConfig *config) {
    channel_families_sanitize(config);
    ConnectivityConfig *conn = &config->ConnectivityConfigs;
    conn->bluetoothConfig.deviceName[BT_DEVICE_NAME_LENGTH - 1] = '\0';
    conn->bluetoothConfig.passcode[BT_PASSCODE_LENGTH - 1] = '\0';
    conn->cellularConfig.apnHost[CELL_APN_HOST_LENGTH - 1] = '\0';
    conn->cellularConfig.apnUser[CELL_APN_USER_LENGTH - 1] = '\0';
    conn->cellularConfig.apnPass[CELL_APN_PASS_LENGTH - 1] = '\0';
    conn->telemetryConfig.telemetryDeviceId[DEVICE_ID_LENGTH - 1] = '\0';
    conn->telemetryConfig.telemetryServerHost[TELEMETRY_SERVER_HOST_LENGTH - 1] = '\0';
}

int flashLoggerConfig(void) {
    // The version is the record's validity field: a write cut short leaves it
    // erased, and the next start takes it for a version change.
    return memory_flash_record(FLASH_CONFIG_ADDRESS, getWorkingLoggerConfig(), sizeof(LoggerConfig),
                               offsetof(LoggerConfig, TwpVersionInfo), sizeof(VersionInfo));
}

int flash_default_logger_config(void) {
    resetLoggerConfig(getWorkingLoggerConfig());
    int result = flashLoggerConfig();
    printk_str_msg(INFO, "flashing default config: ", result == 0 ? "win" : "fail");
    return result;
}

void initialize_logger_config(void) {
    const LoggerConfig *saved = getSavedLoggerConfig();
    if (versionChanged(&saved->TwpVersionInfo)) {
        printk(INFO, "major/minor version changed\r\n");
        if (flash_default_logger_config() != 0) {
            // The region holds a partial or foreign image: run on the defaults,
            // which the working copy already holds, rather than on that image.
            return;
        }
    }
    memcpy(getWorkingLoggerConfig(), saved, sizeof(LoggerConfig));
    sanitizeLoggerConfig(getWorkingLoggerConfig());
}

size_t get_enabled_channel_count(const LoggerConfig *config) {
    if (config == NULL) {
        return 0;
    }
    size_t count = 0;
    for (const ChannelFamily &family : kChannelFamilies) {
        const size_t channels = family.count(config);
        for (size_t i = 0; i < channels; i++) {
            const ChannelConfig *cfg = channel_family_channel(&family, config, i);
            count += cfg != NULL && cfg->sampleRate != SAMPLE_DISABLED ? 1 : 0;
        }
    }
    return count;
}
