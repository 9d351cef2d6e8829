// The JSON API message table.
#include "messaging.h"

// Message handlers of other modules: include the header that declares yours
// (and add your module to DEPS in this directory's CMakeLists.txt).
#include "ADC_api.h"
#include "CAN_api.h"
#include "GPIO_api.h"
#include "OBD2_api.h"
#include "PWM_api.h"
#include "devices_api.h"
#include "gps_api.h"
#include "imu_api.h"
#include "lap_stats_api.h"
#include "loggerApi.h"
#include "loggerApi_config.h"
#include "luaCommands.h"
#include "printk_api.h"
#include "script_api.h"
#include "status_api.h"
#include "timer_api.h"
#include "track_db_api.h"
#include "tracks_api.h"

// The message table, searched from the first row for the request's only
// member, its name compared exactly; ends with an empty row. A module bringing a
// message adds its row and includes its handlers' header above.
const api_t apis[] = {
    {"s", api_sampleData},
    {"hb", api_heart_beat},
    {"getVer", api_getVersion},
    {"getStatus", api_getStatus},
    {"getMeta", api_getMeta},
    {"log", api_log},
    {"getCapabilities", api_getCapabilities},
    {"flashCfg", api_flashConfig},
    {"setAnalogCfg", api_setAnalogConfig},
    {"getAnalogCfg", api_getAnalogConfig},
    {"getGpsCfg", api_getGpsConfig},
    {"setGpsCfg", api_setGpsConfig},
    {"getImuCfg", api_getImuConfig},
    {"setImuCfg", api_setImuConfig},
    {"setConnCfg", api_setConnectivityConfig},
    {"getConnCfg", api_getConnectivityConfig},
    {"getPwmCfg", api_getPwmConfig},
    {"setPwmCfg", api_setPwmConfig},
    {"getGpioCfg", api_getGpioConfig},
    {"setGpioCfg", api_setGpioConfig},
    {"getTimerCfg", api_getTimerConfig},
    {"setTimerCfg", api_setTimerConfig},
    {"setLapCfg", api_setLapConfig},
    {"getLapCfg", api_getLapConfig},
    {"getTrackCfg", api_getTrackConfig},
    {"setTrackCfg", api_setTrackConfig},
    {"calImu", api_calibrateImu},
    {"getLogfile", api_getLogfile},
    {"setLogfileLevel", api_setLogfileLevel},
    {"getCanCfg", api_getCanConfig},
    {"setCanCfg", api_setCanConfig},
    {"getObd2Cfg", api_getObd2Config},
    {"setObd2Cfg", api_setObd2Config},
    {"getScriptCfg", api_getScript},
    {"setScriptCfg", api_setScript},
    {"runScript", api_runScript},
    {"addTrackDb", api_addTrackDb},
    {"getTrackDb", api_getTrackDb},
    {"sysReset", api_systemReset},
    {"facReset", api_factoryReset},
    {NULL, NULL},
};
