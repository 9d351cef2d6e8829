// The shell command that switches raw GPS sentence logging.
#include "command.h"
#include "gps.h"

void LogGpsData(Serial *serial, unsigned int argc, char **argv) {
    // argc includes the command name, so 2 means one argument.
    if (argc != 2) {
        serial->put_s("Must pas one argument only.  Enter 0 to disable, or non-zero to enable");
        put_crlf(serial);
        put_commandError(serial, -1);
    } else {
        // Just the first character counts: "0" and "01" disable, while "off" enables. The GPS task
        // checks the flag after each line it reads.
        const bool enable = argv[1][0] != '0';
        setGpsDataLogging(enable);
        serial->put_s(enable ? "Enabling" : "Disabling");
        serial->put_s(" the printing of raw GPS data to the log.");
        put_crlf(serial);
        put_commandOK(serial);
    }
    serial->flush();
}
