#include "app_options.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "adc_board.h"
#include "bt_board.h"
#include "can_board.h"
#include "gps_board.h"
#include "imu_board.h"
#include "scenario.h"
#include "sim900_board.h"
#include "timer_board.h"
#include "sdcard_board.h"
#include "usart_board.h"
#include "usb_board.h"

AppSettings g_app;

bool app_parse_seconds(const char *text, uint64_t *us) {
    if (!text || !*text) {
        return false;
    }
    char *end = nullptr;
    double seconds = strtod(text, &end);
    if (*end != '\0' || !(seconds > 0) || seconds > 1e9) {
        return false;
    }
    *us = uint64_t(llround(seconds * 1e6));
    return *us > 0;
}

namespace {

bool set_data(const char *value, std::string *error) {
    if (!*value) {
        *error = "--data needs a directory";
        return false;
    }
    g_app.dataDir = value;
    return true;
}

bool set_clock(const char *value, std::string *error) {
    if (strcmp(value, "realtime") == 0) {
        g_app.clock = KERNEL_CLOCK_REALTIME;
    } else if (strcmp(value, "fast") == 0) {
        g_app.clock = KERNEL_CLOCK_FAST;
    } else {
        *error = std::string("--clock takes realtime or fast, not ") + value;
        return false;
    }
    return true;
}

bool set_for(const char *value, std::string *error) {
    if (!app_parse_seconds(value, &g_app.forUs)) {
        *error = std::string("--for takes a positive number of seconds, not ") + value;
        return false;
    }
    return true;
}

bool set_seconds(const char *name, const char *value, uint64_t *us, std::string *error) {
    if (!app_parse_seconds(value, us)) {
        *error = std::string(name) + " takes a positive number of seconds";
        return false;
    }
    return true;
}

// Add an option: one row here (and its handler above, or a lambda in the row).
// Device options configure their board model, which opens its endpoint when the
// firmware initialises the device.
const AppOption kOptions[] = {
    {"--data", "DIR", "flash image and SD card (DIR/sdcard) directory; default ./twp-data",
     set_data, 0},
    {"--clock", "realtime|fast", "pace unit time to the wall clock, or run it flat out", set_clock,
     0},
    {"--for", "SECONDS", "stop after this much unit time; default: run until interrupted", set_for,
     0},
    {"--usb", "stdio|pty[:LINK]|none",
     "the USB serial port: this terminal or pipe (default), or a pseudo-terminal (linked at "
     "LINK)",
     [](const char *value, std::string *error) { return usb_board_set_endpoint(value, error); }, 0},
    {"--telemetry", "none|pty[:LINK]|sim900[:OPTIONS]|bt[:pty[:LINK]]",
     "the telemetry USART's far end: nothing (default), a pseudo-terminal (linked at LINK), "
     "the SIM900 modem with real TCP from the host (OPTIONS: reg=S,deny,roaming,noattach,"
     "csq=N,imei=TEXT,number=TEXT,server=HOST:PORT,drop=S,off,dead; see board/sim900), or the "
     "Bluetooth module, its paired side a pseudo-terminal (see board/bluetooth)",
     [](const char *value, std::string *error) {
         if (strncmp(value, "sim900", 6) == 0) {
             return sim900_board_set_telemetry(value, error);
         }
         if (strncmp(value, "bt", 2) == 0) {
             return bt_board_set_telemetry(value, error);
         }
         return usart_board_set_telemetry(value, error);
     },
     0},
    {"--gps", "none|sim[:OPTIONS]|FILE|DEVICE",
     "the GPS USART's far end: nothing (default), the drive simulator on the bundled circuit "
     "(OPTIONS: laps=N,speed=KMH,corner=KMH,accel=,brake=,grid=M,go=S,fix=S,rate=HZ,"
     "start=UTC,noise=M,dropout=PCT,seed=N,sats=N,alt=M,end=park|line; see board/gps), an "
     "NMEA file replayed at its own pace, or a receiver on a serial device",
     [](const char *value, std::string *error) { return gps_board_set_source(value, error); }, 0},
    {"--gps-loop", nullptr, "replay the --gps file again from the start when it ends",
     [](const char *, std::string *error) { return gps_board_set_loop(error); }, 0},
    {"--gps-verbatim", nullptr,
     "send the --gps file's sentences as they stand, not as the unit's own module would",
     [](const char *, std::string *error) { return gps_board_set_verbatim(error); }, 0},
    {"--log-stderr", nullptr, "copy every diagnostic log text to stderr as it is stored",
     [](const char *, std::string *) {
         g_app.logStderr = true;
         return true;
     },
     0},
    {"--show-leds", nullptr, "report every LED change on stderr with its unit time",
     [](const char *, std::string *) {
         g_app.showLeds = true;
         return true;
     },
     0},
    {"--show-outputs", nullptr,
     "report every change of a digital output and a PWM output on stderr with its unit time",
     [](const char *, std::string *) {
         g_app.showOutputs = true;
         return true;
     },
     0},
    {"--analog", "N=VOLTS", "voltage at analog input N (0..7; repeatable); default 12.6 V on 7",
     [](const char *value, std::string *error) {
         if (!adc_board_apply_setting(value)) {
             *error = std::string("--analog takes N=VOLTS with N from 0 to 7, not ") + value;
             return false;
         }
         return true;
     },
     0},
    {"--pulse", "N=HZ", "a pulse train of HZ on timer input N (0..2; repeatable)",
     [](const char *value, std::string *error) {
         if (!timer_board_apply_setting(value)) {
             *error = std::string("--pulse takes N=HZ with N from 0 to 2, not ") + value;
             return false;
         }
         return true;
     },
     0},
    {"--accel-noise", "G[,DEG/S]",
     "noise (standard deviation) on the accelerometer's axes and on its yaw rate",
     [](const char *value, std::string *error) {
         double g, dps;
         if (!imu_board_parse_noise(value, &g, &dps)) {
             *error = std::string("--accel-noise takes G[,DEG/S], not ") + value;
             return false;
         }
         imu_board_set_noise(g, dps);
         return true;
     },
     0},
    {"--scenario", "FILE", "timed changes to the inputs in unit time (see board/scenario)",
     [](const char *value, std::string *error) { return scenario_load_file(value, error); }, 0},
    {"--sd", "present|missing|protected|failing",
     "the SD card: a working card (default), an empty socket, the write-protect switch set, "
     "or a card whose writes fail",
     [](const char *value, std::string *error) {
         SdCardState state;
         if (!sdcard_board_parse_state(value, &state)) {
             *error =
                 std::string("--sd takes present, missing, protected or failing, not ") + value;
             return false;
         }
         sdcard_board_set_state(state);
         return true;
     },
     0},
    {"--can", "FILE|socketcan:IFACE",
     "the CAN bus's other nodes besides the engine control unit: a candump log replayed at its "
     "own pace, or a Linux CAN interface bridged to the bus",
     [](const char *value, std::string *error) { return can_board_set_source(value, error); }, 0},
    {"--can-baud", "BPS", "the CAN bus's bit rate; default 500000",
     [](const char *value, std::string *error) { return can_board_set_baud(value, error); }, 0},
    {"--can-log", "FILE", "write every frame on the CAN bus to FILE in candump format",
     [](const char *value, std::string *error) { return can_board_set_log(value, error); }, 0},
    {"--obd", "SETTINGS",
     "the engine control unit: PID=VALUE, delay=MS, silent=PID, answer=PID, ecu=on|off, "
     "comma-separated (see board/can)",
     [](const char *value, std::string *error) { return can_board_set_obd(value, error); }, 0},
    {"--help", nullptr, "show this text",
     [](const char *, std::string *) {
         g_app.help = true;
         return true;
     },
     APP_OPTION_NOT_CARRIED},
    // Test hooks: the watchdog stops seeing restarts at this unit time (a stalled
    // heartbeat); a processor reset is requested at this unit time.
    {"--test-stall-at", "SECONDS", "test: stop restarting the watchdog at this unit time",
     [](const char *value, std::string *error) {
         return set_seconds("--test-stall-at", value, &g_app.stallAtUs, error);
     },
     APP_OPTION_HIDDEN | APP_OPTION_NOT_CARRIED},
    {"--test-reset-at", "SECONDS", "test: reset the processor at this unit time",
     [](const char *value, std::string *error) {
         return set_seconds("--test-reset-at", value, &g_app.resetAtUs, error);
     },
     APP_OPTION_HIDDEN | APP_OPTION_NOT_CARRIED},
    // The power fails after this many flash page commands of the run: the process
    // ends at once, as when killed, with the image as those pages left it.
    {"--test-power-cut-after-pages", "N",
     "test: lose power after N flash page commands (exit status 137)",
     [](const char *value, std::string *error) {
         char *end = nullptr;
         const long long pages = strtoll(value, &end, 10);
         if (!*value || *end != '\0' || pages < 0 || pages > 1000000000LL) {
             *error = std::string("--test-power-cut-after-pages takes a page count, not ") + value;
             return false;
         }
         g_app.powerCutAfterPages = pages;
         return true;
     },
     APP_OPTION_HIDDEN | APP_OPTION_NOT_CARRIED},
};

}  // namespace

const AppOption *app_options(size_t *count) {
    *count = sizeof kOptions / sizeof kOptions[0];
    return kOptions;
}

const AppOption *app_find_option(const char *name) {
    for (const AppOption &option : kOptions) {
        if (strcmp(option.name, name) == 0) {
            return &option;
        }
    }
    return nullptr;
}

std::string app_usage(void) {
    std::string usage =
        "Usage: twp [options]\n"
        "Runs the Trackwright/Pro unit (firmware 2.8.2) on this host.\n\n"
        "Options:\n";
    size_t width = 0;
    for (const AppOption &option : kOptions) {
        size_t w = strlen(option.name) + (option.arg ? strlen(option.arg) + 1 : 0);
        if (!(option.flags & APP_OPTION_HIDDEN) && w > width) {
            width = w;
        }
    }
    for (const AppOption &option : kOptions) {
        if (option.flags & APP_OPTION_HIDDEN) {
            continue;
        }
        std::string left = std::string("  ") + option.name;
        if (option.arg) {
            left += std::string(" ") + option.arg;
        }
        left.resize(width + 4, ' ');
        usage += left + option.help + "\n";
    }
    return usage;
}
