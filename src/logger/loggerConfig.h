// The configuration record: one fixed-layout image with every channel and every
// family setting. The saved copy lives in the configuration flash region; the
// working copy in RAM is what the running unit reads and changes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tracks.h"
#include "versionInfo.h"

// Sizes are in bytes with the terminator counted. Since setTextField keeps at most size - 1
// characters, a label holds up to 11 and a units text up to 7.
#define DEFAULT_LABEL_LENGTH 12
#define DEFAULT_UNITS_LENGTH 8

// Array lengths inside the record. Changing one moves the fields behind that array and trips the
// offset assertions: a ninth analog channel would push PWMConfigs from 824 to 916.
#define CONFIG_TIME_CHANNELS 2
#define CONFIG_ADC_CHANNELS 8
#define CONFIG_PWM_CHANNELS 4
#define CONFIG_GPIO_CHANNELS 3
#define CONFIG_TIMER_CHANNELS 3
#define CONFIG_IMU_CHANNELS 4
#define CONFIG_CAN_CHANNELS 1
// Capacity of the stored PID list. How many entries are in use is kept in enabledPids, which the
// sample binding clamps to this value.
#define OBD2_CHANNELS 20
// This count and CONFIG_LAP_CHANNELS size the member-pointer lists at the end of this header, not
// the record, where the channels are named members. A count larger than the list would leave null
// member pointers at its end, and the rate search would follow them.
#define CONFIG_GPS_CHANNELS 8
#define CONFIG_LAP_CHANNELS 7
#define ANALOG_SCALING_BINS 5

// Taken as zero-based indexes, both name the last entry of their family (7 of eight, 3 of four),
// so they must stay below CONFIG_ADC_CHANNELS and CONFIG_IMU_CHANNELS.
#define ADC_BATTERY_CHANNEL 7
#define IMU_CHANNEL_YAW 3

// A bit of ChannelConfig::flags. A bound slot that carries it is filled whenever some channel's
// rate falls due, even if its own does not; the flag alone never makes a tick due.
#define CHANNEL_FLAG_ALWAYS_SAMPLE 0x01

// Text sizes with the terminator counted. They also fix the alignment: the enable byte, name,
// passcode and one padding byte give 1 + 21 + 5 + 1 = 28, a multiple of four, which is where
// baudRate has to start.
#define BT_DEVICE_NAME_LENGTH 21
#define BT_PASSCODE_LENGTH 5
#define CELL_APN_HOST_LENGTH 31
#define CELL_APN_USER_LENGTH 31
#define CELL_APN_PASS_LENGTH 31
#define DEVICE_ID_LENGTH 37
#define TELEMETRY_SERVER_HOST_LENGTH 101
#define LOGGER_CONFIG_PADDING_LENGTH 256

// The reserve starts at 3040, and 3040 + 256 = 3296. A field carved out of the reserve keeps this
// total; a field added without shrinking the reserve does not.
#define LOGGER_CONFIG_SIZE 3296

// Factory settings of the deployment (each fits its field).
#define DEFAULT_BT_DEVICE_NAME "TrackwrightPro"
// Four characters and the terminator fill the five bytes of the passcode field exactly, so a
// longer default would not fit.
#define DEFAULT_BT_PASSCODE "4826"
#define DEFAULT_BT_BAUD 115200
#define DEFAULT_APN_HOST "internet"
#define DEFAULT_TELEMETRY_SERVER_HOST "telemetry.example.net"

// Settings common to the channel families, placed first in each family's record. Sample slots hold
// pointers to these structs rather than copies, so a changed field shows through a bound slot at
// once, while the rates copied into a SampleSchedule stay as they were until it is built again.
typedef struct {
    char label[DEFAULT_LABEL_LENGTH];
    char units[DEFAULT_UNITS_LENGTH];
    float min;
    float max;
    // A rate code, not Hz: the number of ticks between two samples, with 0 for disabled. 50 Hz is
    // stored as 4 and 1 Hz as 200.
    uint16_t sampleRate;
    uint8_t precision;
    // Holds the CHANNEL_FLAG_ bits. Binding the sample slots sets the always-sample bit here for
    // the two time channels.
    uint8_t flags;
} ChannelConfig;

// Two parallel arrays of 20 bytes each. One more bin would add 8 bytes to each ADCConfig, 64 bytes
// over the eight analog channels.
typedef struct {
    float rawValues[ANALOG_SCALING_BINS];
    float scaledValues[ANALOG_SCALING_BINS];
} ScalingMap;

// The fixed underlying type pins the stored size at four bytes; without it the compiler may choose
// the width, and the record layout would depend on that choice.
typedef enum : int32_t {
    TimeType_Uptime = 0,
    TimeType_UtcMillis = 1,
} TimeType;

// The sample binding goes by position and does not read tt: entry 0 is bound to the uptime getter,
// entry 1 to the UTC milliseconds getter.
typedef struct {
    ChannelConfig cfg;
    TimeType tt;
} TimeConfig;

// The numbers are part of the saved format, because they are stored as a byte in the record.
// Renumbering them would change the meaning of configurations already in flash; the same goes for
// the PWM, GPIO, timer and IMU mode values below.
#define SCALING_MODE_RAW 0
#define SCALING_MODE_LINEAR 1
#define SCALING_MODE_MAP 2

// The scaling mode is a single byte at offset 48, so three padding bytes bring the floats of
// scalingMap to 52. Naming the padding keeps those bytes a visible part of the image instead of a
// gap left by the compiler.
typedef struct {
    ChannelConfig cfg;
    float linearScaling;
    float linearOffset;
    float filterAlpha;
    float calibration;
    uint8_t scalingMode;
    uint8_t padding[3];
    ScalingMap scalingMap;
} ADCConfig;

#define PWM_OUTPUT_MODE_ANALOG 0
#define PWM_OUTPUT_MODE_FREQUENCY 1
#define PWM_LOGGING_MODE_PERIOD 0
#define PWM_LOGGING_MODE_DUTY_CYCLE 1
// A second name for the value 1; both select the same stored mode.
#define PWM_LOGGING_MODE_DUTY PWM_LOGGING_MODE_DUTY_CYCLE
#define PWM_LOGGING_MODE_VOLTS 2

// The 16-bit startupPeriod needs an even offset, so padding1 moves it from 35 to 36. The closing
// two bytes round the struct up to 40, a multiple of the four-byte alignment that the floats in
// cfg impose on array elements.
typedef struct {
    ChannelConfig cfg;
    uint8_t outputMode;
    uint8_t loggingMode;
    uint8_t startupDutyCycle;
    uint8_t padding1;
    uint16_t startupPeriod;
    uint8_t padding2[2];
} PWMConfig;

#define CONFIG_GPIO_IN 0
#define CONFIG_GPIO_OUT 1

typedef struct {
    ChannelConfig cfg;
    uint8_t mode;
    uint8_t padding[3];
} GPIOConfig;

#define TIMER_MODE_RPM 0
#define TIMER_MODE_FREQUENCY 1
#define TIMER_MODE_PERIOD_MS 2
#define TIMER_MODE_PERIOD_USEC 3

#define TIMER_SPEED_SLOW 0
#define TIMER_SPEED_MEDIUM 1
#define TIMER_SPEED_FAST 2

// Two gaps are filled by hand: padding1 takes filterAlpha from 34 to 36, and padding2 takes
// timerSpeed from 41 to 42.
typedef struct {
    ChannelConfig cfg;
    char slowTimerEnabled;
    uint8_t mode;
    uint8_t padding1[2];
    float filterAlpha;
    uint8_t pulsePerRevolution;
    uint8_t padding2;
    uint16_t timerSpeed;
} TimerConfig;

#define IMU_MODE_DISABLED 0
#define IMU_MODE_NORMAL 1
#define IMU_MODE_INVERTED 2

// Needs no padding in this order: two bytes and a 16-bit value fill offsets 32 to 35, and
// filterAlpha lands on 36. Moving zeroValue between the two bytes would open gaps and grow the
// struct to 44.
typedef struct {
    ChannelConfig cfg;
    uint8_t mode;
    uint8_t physicalChannel;
    int16_t zeroValue;
    float filterAlpha;
} ImuConfig;

// The baud rates are an array of one. A second channel would grow the struct from 8 to 12 bytes
// and shift OBD2Configs and all that follows it.
typedef struct {
    uint8_t enabled;
    uint8_t padding[3];
    int32_t baud[CONFIG_CAN_CHANNELS];
} CANConfig;

typedef struct {
    ChannelConfig cfg;
    uint16_t pid;
    uint8_t padding[2];
} PidConfig;

// Entries count from the front of pids: with enabledPids at 3, entries 0 to 2 may get a sample
// slot and the others are passed over, whatever their own rate. The size is 4 + 20 * 36 = 724.
typedef struct {
    uint8_t enabled;
    uint8_t obd2SampleRate;
    uint16_t enabledPids;
    PidConfig pids[OBD2_CHANNELS];
} OBD2Config;

// Eight channel records back to back, 8 * 32 = 256 bytes. The sample binding reads satellites and
// quality through integer getters and the other six through float getters.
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

// Lap count, sector and current lap are sampled as integers, the four times as floats. A new
// member also needs an entry in kLapChannels and a binding in init_channel_sample_buffer.
typedef struct {
    ChannelConfig lapCountCfg;
    ChannelConfig lapTimeCfg;
    ChannelConfig sectorCfg;
    ChannelConfig sectorTimeCfg;
    ChannelConfig predTimeCfg;
    ChannelConfig elapsed_time_cfg;
    ChannelConfig current_lap_cfg;
} LapConfig;

// Track is defined in tracks.h and takes 176 - 8 = 168 bytes here, so a change to that type
// changes this persisted record too.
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
    // Also steers telemetry: when nonzero, getConnectivitySampleRateLimit caps the stream at 10 Hz
    // instead of 50 Hz.
    uint8_t cellEnabled;
    char apnHost[CELL_APN_HOST_LENGTH];
    char apnUser[CELL_APN_USER_LENGTH];
    char apnPass[CELL_APN_PASS_LENGTH];
    uint8_t padding[2];
} CellularConfig;

// Byte-sized members only, so nothing is inserted for alignment: 1 + 37 + 101 + 1 = 140.
typedef struct {
    // The logger task copies this when it follows a configuration change. Nonzero lets records go
    // to telemetry while logging is off.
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

// Members stand in storage order, each starting where the one before ends: ADCConfigs at 88 plus 8
// * 92 bytes puts PWMConfigs at 824. The start-up load replaces a saved copy only when the major
// or minor version differs, so a layout change under an unchanged version would read an old image
// through new offsets.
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
    // Spare room for later fields. A new field placed before it, with the reserve cut by the same
    // number of bytes, leaves the earlier offsets and the total size unchanged.
    char padding_data[LOGGER_CONFIG_PADDING_LENGTH];
} LoggerConfig;

// The persisted layout, byte for byte.
static_assert(sizeof(ChannelConfig) == 32);
// Offsets are checked besides sizes because swapping two members of equal size, such as min and
// max, keeps sizeof the same but gives saved values the wrong meaning.
static_assert(offsetof(ChannelConfig, label) == 0);
static_assert(offsetof(ChannelConfig, units) == 12);
static_assert(offsetof(ChannelConfig, min) == 20);
static_assert(offsetof(ChannelConfig, max) == 24);
static_assert(offsetof(ChannelConfig, sampleRate) == 28);
static_assert(offsetof(ChannelConfig, precision) == 30);
static_assert(offsetof(ChannelConfig, flags) == 31);
static_assert(sizeof(ScalingMap) == 40);
static_assert(offsetof(ScalingMap, scaledValues) == 20);
static_assert(sizeof(TimeType) == 4);
static_assert(sizeof(TimeConfig) == 36);
static_assert(offsetof(TimeConfig, tt) == 32);
static_assert(sizeof(ADCConfig) == 92);
static_assert(offsetof(ADCConfig, linearScaling) == 32);
static_assert(offsetof(ADCConfig, linearOffset) == 36);
static_assert(offsetof(ADCConfig, filterAlpha) == 40);
static_assert(offsetof(ADCConfig, calibration) == 44);
static_assert(offsetof(ADCConfig, scalingMode) == 48);
static_assert(offsetof(ADCConfig, scalingMap) == 52);
static_assert(sizeof(PWMConfig) == 40);
static_assert(offsetof(PWMConfig, outputMode) == 32);
static_assert(offsetof(PWMConfig, loggingMode) == 33);
static_assert(offsetof(PWMConfig, startupDutyCycle) == 34);
static_assert(offsetof(PWMConfig, startupPeriod) == 36);
static_assert(sizeof(GPIOConfig) == 36);
static_assert(offsetof(GPIOConfig, mode) == 32);
static_assert(sizeof(TimerConfig) == 44);
static_assert(offsetof(TimerConfig, slowTimerEnabled) == 32);
static_assert(offsetof(TimerConfig, mode) == 33);
static_assert(offsetof(TimerConfig, filterAlpha) == 36);
static_assert(offsetof(TimerConfig, pulsePerRevolution) == 40);
static_assert(offsetof(TimerConfig, timerSpeed) == 42);
static_assert(sizeof(ImuConfig) == 40);
static_assert(offsetof(ImuConfig, mode) == 32);
static_assert(offsetof(ImuConfig, physicalChannel) == 33);
static_assert(offsetof(ImuConfig, zeroValue) == 34);
static_assert(offsetof(ImuConfig, filterAlpha) == 36);
static_assert(sizeof(CANConfig) == 8);
static_assert(offsetof(CANConfig, baud) == 4);
static_assert(sizeof(PidConfig) == 36);
static_assert(offsetof(PidConfig, pid) == 32);
static_assert(sizeof(OBD2Config) == 724);
static_assert(offsetof(OBD2Config, obd2SampleRate) == 1);
static_assert(offsetof(OBD2Config, enabledPids) == 2);
static_assert(offsetof(OBD2Config, pids) == 4);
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
// getHighestSampleRate walks this list, so a lap channel missing from it would not count towards
// the logging rate.
inline constexpr ChannelConfig LapConfig::*kLapChannels[CONFIG_LAP_CHANNELS] = {
    &LapConfig::lapCountCfg,    &LapConfig::lapTimeCfg,  &LapConfig::sectorCfg,
    &LapConfig::sectorTimeCfg,  &LapConfig::predTimeCfg, &LapConfig::elapsed_time_cfg,
    &LapConfig::current_lap_cfg};

// The working copy: always the same object.
LoggerConfig *getWorkingLoggerConfig(void);
// The saved copy, read in place from the configuration flash region.
const LoggerConfig *getSavedLoggerConfig(void);

// Start-up load: restores the factory defaults when the saved copy was written by
// another major or minor version, then copies the saved copy into the working copy.
void initialize_logger_config(void);
// Overwrites the working copy with the factory defaults and persists it; 0 on success.
// It does not signal a configuration change.
int flash_default_logger_config(void);
// Persists the working copy; 0 on success, -1 on failure.
int flashLoggerConfig(void);

// The working copy's record of a channel, or none for an index out of range.
ADCConfig *getADCConfigChannel(int channel);
// Valid indexes run from 0 to the family's count less one: 0 to 3 for PWM and IMU, 0 to 2 for
// timers and GPIO. Writing through the pointer changes the running settings directly; the logger
// task rebuilds its rates and slots only after configChanged.
PWMConfig *getPwmConfigChannel(int channel);
TimerConfig *getTimerConfigChannel(int channel);
ImuConfig *getImuConfigChannel(int channel);
GPIOConfig *getGpioConfigChannel(int channel);

// How many channels a sample record built from `config` holds (virtual channels included).
size_t get_enabled_channel_count(const LoggerConfig *config);

// Writes `str` followed by the decimal digits of `i` (at most two), NUL-terminated.
void sPrintStrInt(char *dest, const char *str, int i);

// Copies `src` into a text field of `size` bytes, cut to size - 1 and always terminated.
void setTextField(char *dest, const char *src, size_t size);

// Value rules applied by setters before they store a value.
uint8_t filterAnalogScalingMode(uint8_t mode);
uint8_t filterBgStreamingMode(uint8_t mode);
// Takes an int although the stored field is a byte, so the rule sees the whole value before it is
// narrowed: 256 passed as a byte would already have become 0. The setter has to store the returned
// value, not its own argument.
uint8_t filterGpioMode(int value);
uint8_t filterPwmOutputMode(int value);
uint8_t filterPwmLoggingMode(int value);
uint8_t filterPulsePerRevolution(uint8_t pulsePerRev);
uint16_t filterTimerDivider(uint16_t divider);
uint8_t filterTimerMode(int mode);
uint8_t filterImuChannel(int channel);
uint8_t filterImuMode(int mode);
uint16_t filterPwmDutyCycle(int dutyCycle);
uint16_t filterPwmPeriod(int period);
uint16_t filterPwmClockFrequency(uint16_t frequency);
