// Whole-unit telemetry tests: settings stored over the USB port, and a host
// program's side of a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "unit_support.h"

namespace unit_telemetry {

// Stores connectivity settings (a setConnCfg object) in the flash of `dataDir`.
inline std::string store_settings(const std::string &dataDir, const std::string &connCfg) {
    const std::string input = "{\"setConnCfg\":" + connCfg + "}\r{\"flashCfg\":null}\r";
    twp_unit::UnitResult r =
        twp_unit::run_unit({"--usb", "stdio", "--clock", "fast"}, dataDir, input, 30);
    return r.out;
}

inline bool wait_for_path(const std::string &path, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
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

// Reads `fd` until `text` has come at or after `from`, or `seconds` of wall time pass.
inline bool read_until(int fd, std::string *got, const std::string &text, double seconds,
                       size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (got->find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got->append(buffer, size_t(n));
            } else if (n == 0) {
                return false;
            }
        }
    }
    return true;
}

inline bool send(int fd, const std::string &text) {
    return write(fd, text.data(), text.size()) == ssize_t(text.size());
}

}  // namespace unit_telemetry
