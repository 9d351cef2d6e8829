// The shell table as it stands while the link is tested on its own: the
// shell's own commands, and the stand-in for every command of another module.
#include "command.h"
#include "messaging.h"

const cmd_t commands[] = {
    {"resetConfig", "Resets All configuration Data to factory default", "", Command_NotAvailable},
    {"testSD", "Test Write to SD card.", "<lineWrites> <periodicFlush> <quietMode>",
     Command_NotAvailable},
    {"startTerminal", "Starts a debugging terminal session on the specified port.",
     "<port> <baud> [echo 1|0]", StartTerminal},
    {"viewLog", "Prints out logging messages to the terminal as they happen", "", ViewLog},
    {"setLogLevel", "Sets the log level", "<level>", SetLogLevel},
    {"logGpsData", "Enables logging of raw GPS data from the GPS Mouse", "<1|0>",
     Command_NotAvailable},
    {"showTasks", "Show status of running tasks", "", ShowTaskInfo},
    {"version", "Gets the version numbers", "", GetVersion},
    {"showStats", "Info on system statistics.", "", Command_NotAvailable},
    {"sysReset", "Reset the system", "", ResetSystem},
    {"lua", "Enter the lua script interpreter.", "", Command_NotAvailable},
    {"reloadScript", "Reloads the current script.", "", Command_NotAvailable},
    {NULL, NULL, NULL, NULL},
};
