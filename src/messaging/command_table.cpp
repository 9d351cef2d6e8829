// The shell's command table.
#include "messaging.h"

// Commands of other modules: include the header that declares yours (and add
// your module to DEPS in this directory's CMakeLists.txt).
#include "gps.h"
#include "loggerApi_config.h"
#include "luaCommands.h"
#include "sdcard.h"

// The command table, in the order of the help listing; ends with an empty row.
// A row whose subsystem is not built yet names Command_NotAvailable; the module
// that brings the command names its own handler here (and its header above).
const cmd_t commands[] = {
    {"resetConfig", "Resets All configuration Data to factory default", "", ResetConfig},
    {"testSD", "Test Write to SD card.", "<lineWrites> <periodicFlush> <quietMode>", TestSD},
    {"startTerminal", "Starts a debugging terminal session on the specified port.",
     "<port> <baud> [echo 1|0]", StartTerminal},
    {"viewLog", "Prints out logging messages to the terminal as they happen", "", ViewLog},
    {"setLogLevel", "Sets the log level", "<level>", SetLogLevel},
    {"logGpsData", "Enables logging of raw GPS data from the GPS Mouse", "<1|0>", LogGpsData},
    {"showTasks", "Show status of running tasks", "", ShowTaskInfo},
    {"version", "Gets the version numbers", "", GetVersion},
    {"showStats", "Info on system statistics.", "", ShowStats},
    {"sysReset", "Reset the system", "", ResetSystem},
    {"lua", "Enter the lua script interpreter.", "", ExecLuaInterpreter},
    {"reloadScript", "Reloads the current script.", "", ReloadScript},
    {NULL, NULL, NULL, NULL},
};
