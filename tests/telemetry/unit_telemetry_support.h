// Whole-unit telemetry tests: settings stored over the USB port, and a host
// program's side of a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "unit_support.h"

namespace unit_telemetry {

// Stores connectivity settings (a setConnCfg object) in the flash of `dataDir`.
inline std::string store_settings(const std::string &dataDir, const std::string &connCfg) {
    const std::string input = "{\"setConnCfg\":" + connCfg + "}\r{\"flashCfg\":null}\r";
    twp_unit::UnitResult r =
        twp_unit::run_unit({"--usb", "stdio", "--clock", "fast"}, dataDir, input, 30);
    return r.out;
}

// Opens a pseudo-terminal's slave raw, or -1.
inline int open_raw(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        struct termios tio;
        if (tcgetattr(fd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
        }
    }
    return fd;
}

using twp_unit::read_until;
using twp_unit::wait_for_path;
using twp_unit::write_text;

}  // namespace unit_telemetry
