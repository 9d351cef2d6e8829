// The welcome text the shell writes for an empty line, built independently of
// the shell's table.
#pragma once

#include <string>

// Builds the banner, the heading and one row per command as a single string, so that tests can
// compare the shell's answer byte for byte. Row order and wording therefore count: a change to the
// shell's command table must be repeated here. The prompt is separate because it also follows
// other replies; callers append it.
inline std::string expected_welcome() {
    const std::string bar(51, '=');
    std::string s = "\r\n" + bar + "\r\n" +
                    "Welcome to Trackwright/Pro : Firmware Version 2.8.2\r\n" + bar + "\r\n\r\n" +
                    "Available Commands:\r\n\r\n";
    const char *rows[][3] = {
        {"resetConfig", "Resets All configuration Data to factory default", ""},
        {"testSD", "Test Write to SD card.", "<lineWrites> <periodicFlush> <quietMode>"},
        {"startTerminal", "Starts a debugging terminal session on the specified port.",
         "<port> <baud> [echo 1|0]"},
        {"viewLog", "Prints out logging messages to the terminal as they happen", ""},
        {"setLogLevel", "Sets the log level", "<level>"},
        {"logGpsData", "Enables logging of raw GPS data from the GPS Mouse", "<1|0>"},
        {"showTasks", "Show status of running tasks", ""},
        {"version", "Gets the version numbers", ""},
        {"showStats", "Info on system statistics.", ""},
        {"sysReset", "Reset the system", ""},
        {"lua", "Enter the lua script interpreter.", ""},
        {"reloadScript", "Reloads the current script.", ""},
    };
    for (auto &r : rows) {
        std::string name = r[0];
        // Pads names to 14 columns: "lua" gets 11 spaces, "startTerminal" one. A longer name would
        // wrap the unsigned subtraction. Commands without arguments still end in a space.
        s += name + std::string(14 - name.size(), ' ') + ": " + r[1] + " Usage: " + name + " " +
             r[2] + "\r\n";
    }
    return s;
}

inline const char *prompt() {
    return "Trackwright/Pro > ";
}
