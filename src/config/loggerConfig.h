// The configuration record: one fixed-layout image with every channel and every
// family setting. The saved copy lives in the configuration flash region; the
// working copy in RAM is what the running unit reads and changes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "analogConfig.h"
#include "canConfig.h"
#include "channelConfig.h"
#include "gpioConfig.h"
#include "imuConfig.h"
#include "pwmConfig.h"
#include "timerConfig.h"
#include "track.h"
#include "versionInfo.h"

#define CONFIG_TIME_CHANNELS 2
#define CONFIG_GPS_CHANNELS 8
#define CONFIG_LAP_CHANNELS 7

#define BT_DEVICE_NAME_LENGTH 21
#define BT_PASSCODE_LENGTH 5
#define CELL_APN_HOST_LENGTH 31
#define CELL_APN_USER_LENGTH 31
#define CELL_APN_PASS_LENGTH 31
#define DEVICE_ID_LENGTH 37
#define TELEMETRY_SERVER_HOST_LENGTH 101
#define LOGGER_CONFIG_PADDING_LENGTH 256

#define LOGGER_CONFIG_SIZE 3296

// Factory settings of the deployment (each fits its field).
#define DEFAULT_BT_DEVICE_NAME "TrackwrightPro"
#define DEFAULT_BT_PASSCODE "4826"
#define DEFAULT_BT_BAUD 115200
#define DEFAULT_APN_HOST "internet"
#define DEFAULT_TELEMETRY_SERVER_HOST "telemetry.example.net"

typedef enum : int32_t {
    TimeType_Uptime = 0,
    TimeType_UtcMillis = 1,
} TimeType;

typedef struct {
    ChannelConfig cfg;
    TimeType tt;
} TimeConfig;

typedef struct {
    ChannelConfig latitude;
    ChannelConfig longitude;
    ChannelConfig speed;
    ChannelConfig distance;
    ChannelConfig altitude;
    ChannelConfig satellites;
    ChannelConfig quality;
    ChannelConfig DOP;
} GPSConfig;

typedef struct {
    ChannelConfig lapCountCfg;
    ChannelConfig lapTimeCfg;
    ChannelConfig sectorCfg;
    ChannelConfig sectorTimeCfg;
    ChannelConfig predTimeCfg;
    ChannelConfig elapsed_time_cfg;
    ChannelConfig current_lap_cfg;
} LapConfig;

typedef struct {
    float radius;
    uint8_t auto_detect;
    uint8_t padding[3];
    Track track;
} TrackConfig;

typedef struct {
    uint8_t btEnabled;
    char deviceName[BT_DEVICE_NAME_LENGTH];
    char passcode[BT_PASSCODE_LENGTH];
    uint8_t padding;
    uint32_t baudRate;
} BluetoothConfig;

typedef struct {
    uint8_t cellEnabled;
    char apnHost[CELL_APN_HOST_LENGTH];
    char apnUser[CELL_APN_USER_LENGTH];
    char apnPass[CELL_APN_PASS_LENGTH];
    uint8_t padding[2];
} CellularConfig;

typedef struct {
    uint8_t backgroundStreaming;
    char telemetryDeviceId[DEVICE_ID_LENGTH];
    char telemetryServerHost[TELEMETRY_SERVER_HOST_LENGTH];
    uint8_t padding;
} TelemetryConfig;

typedef struct {
    BluetoothConfig bluetoothConfig;
    CellularConfig cellularConfig;
    TelemetryConfig telemetryConfig;
} ConnectivityConfig;

typedef struct {
    VersionInfo TwpVersionInfo;
    uint16_t PWMClockFrequency;
    uint8_t padding1[2];
    TimeConfig TimeConfigs[CONFIG_TIME_CHANNELS];
    ADCConfig ADCConfigs[CONFIG_ADC_CHANNELS];
    PWMConfig PWMConfigs[CONFIG_PWM_CHANNELS];
    GPIOConfig GPIOConfigs[CONFIG_GPIO_CHANNELS];
    TimerConfig TimerConfigs[CONFIG_TIMER_CHANNELS];
    ImuConfig ImuConfigs[CONFIG_IMU_CHANNELS];
    CANConfig CanConfig;
    OBD2Config OBD2Configs;
    GPSConfig GPSConfigs;
    LapConfig LapConfigs;
    TrackConfig TrackConfigs;
    ConnectivityConfig ConnectivityConfigs;
    char padding_data[LOGGER_CONFIG_PADDING_LENGTH];
} LoggerConfig;

// The persisted layout, byte for byte.
static_assert(sizeof(TimeType) == 4);
static_assert(sizeof(TimeConfig) == 36);
static_assert(offsetof(TimeConfig, tt) == 32);
static_assert(sizeof(GPSConfig) == 256);
static_assert(offsetof(GPSConfig, longitude) == 32);
static_assert(offsetof(GPSConfig, speed) == 64);
static_assert(offsetof(GPSConfig, distance) == 96);
static_assert(offsetof(GPSConfig, altitude) == 128);
static_assert(offsetof(GPSConfig, satellites) == 160);
static_assert(offsetof(GPSConfig, quality) == 192);
static_assert(offsetof(GPSConfig, DOP) == 224);
static_assert(sizeof(LapConfig) == 224);
static_assert(offsetof(LapConfig, lapTimeCfg) == 32);
static_assert(offsetof(LapConfig, sectorCfg) == 64);
static_assert(offsetof(LapConfig, sectorTimeCfg) == 96);
static_assert(offsetof(LapConfig, predTimeCfg) == 128);
static_assert(offsetof(LapConfig, elapsed_time_cfg) == 160);
static_assert(offsetof(LapConfig, current_lap_cfg) == 192);
static_assert(sizeof(TrackConfig) == 176);
static_assert(offsetof(TrackConfig, auto_detect) == 4);
static_assert(offsetof(TrackConfig, track) == 8);
static_assert(sizeof(BluetoothConfig) == 32);
static_assert(offsetof(BluetoothConfig, deviceName) == 1);
static_assert(offsetof(BluetoothConfig, passcode) == 22);
static_assert(offsetof(BluetoothConfig, baudRate) == 28);
static_assert(sizeof(CellularConfig) == 96);
static_assert(offsetof(CellularConfig, apnHost) == 1);
static_assert(offsetof(CellularConfig, apnUser) == 32);
static_assert(offsetof(CellularConfig, apnPass) == 63);
static_assert(sizeof(TelemetryConfig) == 140);
static_assert(offsetof(TelemetryConfig, telemetryDeviceId) == 1);
static_assert(offsetof(TelemetryConfig, telemetryServerHost) == 38);
static_assert(sizeof(ConnectivityConfig) == 268);
static_assert(offsetof(ConnectivityConfig, cellularConfig) == 32);
static_assert(offsetof(ConnectivityConfig, telemetryConfig) == 128);
static_assert(sizeof(LoggerConfig) == LOGGER_CONFIG_SIZE, "LoggerConfig is a persisted record");
static_assert(offsetof(LoggerConfig, TwpVersionInfo) == 0);
static_assert(offsetof(LoggerConfig, PWMClockFrequency) == 12);
static_assert(offsetof(LoggerConfig, TimeConfigs) == 16);
static_assert(offsetof(LoggerConfig, ADCConfigs) == 88);
static_assert(offsetof(LoggerConfig, PWMConfigs) == 824);
static_assert(offsetof(LoggerConfig, GPIOConfigs) == 984);
static_assert(offsetof(LoggerConfig, TimerConfigs) == 1092);
static_assert(offsetof(LoggerConfig, ImuConfigs) == 1224);
static_assert(offsetof(LoggerConfig, CanConfig) == 1384);
static_assert(offsetof(LoggerConfig, OBD2Configs) == 1392);
static_assert(offsetof(LoggerConfig, GPSConfigs) == 2116);
static_assert(offsetof(LoggerConfig, LapConfigs) == 2372);
static_assert(offsetof(LoggerConfig, TrackConfigs) == 2596);
static_assert(offsetof(LoggerConfig, ConnectivityConfigs) == 2772);
static_assert(offsetof(LoggerConfig, padding_data) == 3040);

// The GPS and lap channels in record order, for walking them as a list:
// `config->GPSConfigs.*kGpsChannels[i]`.
inline constexpr ChannelConfig GPSConfig::*kGpsChannels[CONFIG_GPS_CHANNELS] = {
    &GPSConfig::latitude, &GPSConfig::longitude,  &GPSConfig::speed,   &GPSConfig::distance,
    &GPSConfig::altitude, &GPSConfig::satellites, &GPSConfig::quality, &GPSConfig::DOP};
inline constexpr ChannelConfig LapConfig::*kLapChannels[CONFIG_LAP_CHANNELS] = {
    &LapConfig::lapCountCfg,    &LapConfig::lapTimeCfg,  &LapConfig::sectorCfg,
    &LapConfig::sectorTimeCfg,  &LapConfig::predTimeCfg, &LapConfig::elapsed_time_cfg,
    &LapConfig::current_lap_cfg};

// The working copy: always the same object. The saved copy, its defaults and
// its flash writes are the logger's configuration store (configStore.h).
LoggerConfig *getWorkingLoggerConfig(void);

// Tells the logger task that the working configuration changed; it follows the
// change at its next tick and clears the flag.
extern volatile int g_configChanged;
void configChanged(void);

// Copies `src` into a text field of `size` bytes, cut to size - 1 and always terminated.
void setTextField(char *dest, const char *src, size_t size);

// Value rule for the telemetry's background streaming setting (0 or 1).
uint8_t filterBgStreamingMode(uint8_t mode);
