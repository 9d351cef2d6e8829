// The whole unit in-process as the fuzz target: every input boots the real
// firmware (firmware_main: the real API message table, the real shell command
// table, every task) on a fresh fast kernel, with the board's flash in memory and
// the SD card in a directory in memory (/dev/shm), and hands the input to one
// surface of the unit. A run ends when the unit has been quiet for a while (all
// input taken, nothing more sent), when it resets, or at a cap of unit time.
//
// Surfaces (the first byte of the input picks one; see kSurfaces below):
//   0x01-0x10  gps      the rest on the GPS USART's wire (the byte less one gives
//                       the variant bits of fuzz_gps.h; FUZZ_GPS_FIX_CHECKSUMS
//                       sets every "*hh" right first, FUZZ_GPS_DATA_LOGGING turns
//                       raw sentence logging on)
//   0x11       api      the rest as JSON API request lines (split at CR, empty
//                       lines dropped, so the intake stays in API mode) after one
//                       heartbeat; oracle: every line the unit sends is valid
//                       JSON, checked strictly (strict_json.h)
//   0x12-0x15  can      OBD-II enabled in flash for the PIDs the input names, then
//                       its frames on the CAN bus into the controller model, the
//                       driver and the OBD-II task (the byte less 0x12 gives the
//                       variant bits: FUZZ_CAN_SLOW_BUS runs the bus at 250 kbit/s,
//                       so the controller hears nothing; FUZZ_CAN_ECU lets the
//                       engine control unit answer too)
//   0x16       script   the rest as the stored script, which the unit runs at
//                       start-up (its main chunk, then onTick) until the run
//                       ends, within the unit time of a run; oracle: no script
//                       brings a watchdog reset
//   0x17       telemetry the rest as the telemetry link's far end (fuzz_telemetry.h):
//                       modem replies, then server data, with cellular enabled
//                       in the flash the unit boots from
//   0x18       scripts  the rest as the program of a script generator
//                       (fuzz_scripts.h): coroutines, the debug library,
//                       metatables, library functions as arguments, long library
//                       loops; the script is stored and runs as 0x16's does;
//                       oracles: no watchdog reset, and a heartbeat sent every
//                       200 ms is answered within 100 ms (no task starved)
//   0x19       flash    the flash image the unit boots from, patched by the rest
//                       (fuzz_files.h: patches, single-bit flips, a cut image);
//                       oracles: the replies are valid JSON, and the unit
//                       answers every heartbeat sent after it booted
//   0x1A       replay   the rest as an NMEA recording (--gps FILE); oracles:
//                       cycle times rise, every sentence of the module's dialect
//                       has a right checksum; then the unit gets the file
//   0x1B       scenario the rest as a scenario file (--scenario FILE); oracle: a
//                       refused file's message names one of its lines; a loaded
//                       one runs
//   0x1C       candump  the rest as a candump log (--can FILE) onto the bus, with
//                       OBD-II enabled; oracle: every frame read reads back the
//                       same from the text the unit writes for it
//   0x1D       bluetooth the Bluetooth module (--telemetry bt): its state file,
//                       the module name the configuration gives, what a paired
//                       remote side sends (fuzz_files.h); oracle: every line the
//                       unit sends the remote side that starts with '{' is JSON
//   others     usb      the whole input as bytes from the USB host: shell and API
//
// Adding a surface: write a `void (Run &)` that puts
// the input where that surface's bytes arrive (a board model's test API, at
// run.at_us() of unit time if the unit must be up first) and, when the surface
// has an oracle, checks it in a `void (const Run &)`; give it a free selector byte
// in kSurfaces; add seeds starting with that byte to fuzz/link/seeds (see
// make_unit_seeds.py). Adding an API message or shell command needs nothing
// here: add a seed line to make_unit_seeds.py and run it.
#include <dirent.h>
#include <sys/stat.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board_core.h"
#include "can_board.h"
#include "flash_board.h"
#include "fuzz_files.h"
#include "fuzz_gps.h"
#include "fuzz_scripts.h"
#include "fuzz_telemetry.h"
#include "kernel_host.h"
#include "loggerConfig.h"
#include "luaScript.h"
#include "luaTask.h"
#include "main.h"
#include "memory.h"
#include "sdcard_board.h"
#include "strict_json.h"
#include "usart_board.h"
#include "usb_board.h"

namespace {

// ---- Unit time of one run.

constexpr uint64_t kMsUs = 1000;
// The watcher looks this often whether the unit has gone quiet.
constexpr uint64_t kWatchUs = 10 * kMsUs;
// Quiet: the USB host has nothing in flight, the GPS wire is empty, and the unit
// has sent nothing for this long; not before kMinRunUs (start-up and the USB
// enumeration are done by then).
constexpr uint64_t kQuietUs = 50 * kMsUs;
constexpr uint64_t kMinRunUs = 50 * kMsUs;
// No run lasts longer than this.
constexpr uint64_t kMaxRunUs = 5000 * kMsUs;
// When bytes for the GPS port go on the wire (the port is set up by then).
constexpr uint64_t kGpsInputAtUs = 20 * kMsUs;

// ---- One run of the unit.

struct Run {
    const uint8_t *data;  // the input after the selector byte (usb: the whole input)
    size_t size;
    unsigned int selector;
    std::string usbOutput;  // everything the unit sent on the USB port
    int reason = KERNEL_STOP_REQUESTED;
    KernelHeapStats heap;  // the kernel heap when the run ended
    uint64_t maxRunUs = kMaxRunUs;  // the surface's cap of unit time
    // Of the heap's failed requests, those the firmware makes knowing they may
    // fail: the interpreter's (it raises its memory error) and a script image's
    // first try (the interpreter then makes room).
    size_t expectedHeapFailures = 0;
};

// A surface whose input is still being taken in (the run is not quiet), or none.
bool (*g_surfaceBusy)(void) = nullptr;

// ---- Board state reset between inputs.

std::vector<uint8_t> g_flashImage;  // the flash as the first boot left it
std::vector<uint8_t> g_checksumPage;  // its table of the stores' checksums
std::string g_sdDir;

void remove_sd_dir() {
    if (g_sdDir.empty()) {
        return;
    }
    if (DIR *dir = opendir(g_sdDir.c_str())) {
        while (struct dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                unlink((g_sdDir + "/" + entry->d_name).c_str());
            }
        }
        closedir(dir);
    }
}

std::string g_filesDir;  // the files of the file surfaces

void remove_files_dir_at_exit() {
    if (DIR *dir = opendir(g_filesDir.c_str())) {
        while (struct dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                unlink((g_filesDir + "/" + entry->d_name).c_str());
            }
        }
        closedir(dir);
    }
    rmdir(g_filesDir.c_str());
}

void remove_sd_dir_at_exit() {
    remove_sd_dir();
    rmdir(g_sdDir.c_str());
}

// ---- The watcher: a kernel event that ends the run once the unit is quiet.

uint64_t g_lastBytesFromUnit;
uint64_t g_quietSinceUs;

void watch(void *) {
    const uint64_t now = kernel_host_now_us();
    const uint64_t sent = usb_board_host_view().bytesFromUnit;
    const bool idle =
        usb_board_host_idle() && usart_board_wire_pending(USART_BOARD_GPS) == 0 &&
        !(g_surfaceBusy && g_surfaceBusy());
    if (!idle || sent != g_lastBytesFromUnit) {
        g_lastBytesFromUnit = sent;
        g_quietSinceUs = now;
    }
    if (now >= kMinRunUs && now - g_quietSinceUs >= kQuietUs) {
        kernel_host_stop(KERNEL_STOP_REQUESTED);
        return;
    }
    kernel_host_schedule(now + kWatchUs, watch, nullptr);
}

// Boots the unit with `arm` run after the kernel is configured (to schedule input),
// until it is quiet, resets or reaches the cap.
void run_unit(Run &run, void (*arm)(Run &)) {
    usb_board_host_discard();
    usb_board_use_test_endpoint(true);
    if (flash_board_pages_written() != 0) {
        flash_board_open_memory_image(g_flashImage.data(), g_flashImage.size());
    }
    sdcard_board_reset();

    KernelHostConfig config;
    config.clock = KERNEL_CLOCK_FAST;
    config.runForUs = run.maxRunUs;
    kernel_host_configure(config);
    board_run_boot_hooks(0);
    g_lastBytesFromUnit = usb_board_host_view().bytesFromUnit;
    g_quietSinceUs = 0;
    kernel_host_schedule(kWatchUs, watch, nullptr);
    if (arm) {
        arm(run);
    }
    const uint32_t luaFailures = lua_failed_heap_requests();
    const uint32_t imageFailures = script_image_failed_requests();
    run.reason = kernel_host_boot(firmware_main);
    run.heap = kernel_host_heap_stats();
    run.expectedHeapFailures = (lua_failed_heap_requests() - luaFailures) +
                               (script_image_failed_requests() - imageFailures);
    board_run_stop_hooks();
    g_surfaceBusy = nullptr;
    run.usbOutput = usb_board_test_take_output();
    remove_sd_dir();
}

// ---- Surfaces.

void usb_bytes(Run &run) {
    usb_board_host_write(run.data, run.size);
}

// The API lines: a heartbeat first (its echo and reply are JSON too), then every
// non-empty line of the input; an empty line would leave API mode for the shell.
void api_lines(Run &run) {
    std::string lines = "{\"hb\":1}\r";
    std::string line;
    bool content = false;  // the intake skips NUL bytes, so a line of them is empty
    for (size_t i = 0; i < run.size; ++i) {
        const char c = static_cast<char>(run.data[i]);
        if (c == '\r') {
            if (content) {
                lines += line;
                lines += '\r';
            }
            line.clear();
            content = false;
            continue;
        }
        line += c;
        content = content || c != '\0';
    }
    if (content) {
        lines += line;
        lines += '\r';
    }
    usb_board_host_write(lines.data(), lines.size());
}

// The text with every byte outside printable ASCII as \xHH.
std::string printable(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void check_api_replies(const Run &run) {
    std::string rest;
    const std::vector<std::string> lines = strict_json::crlf_lines(run.usbOutput, &rest);
    for (const std::string &line : lines) {
        std::string error;
        if (!line.empty() && !strict_json::valid(line, &error)) {
            fprintf(stderr, "fuzz_link: reply is not JSON (%s): %s\n", error.c_str(),
                    printable(line).c_str());
            abort();
        }
    }
    // A reset may cut the last reply short; otherwise every reply is whole.
    if (!rest.empty() && run.reason != KERNEL_STOP_RESET) {
        fprintf(stderr, "fuzz_link: reply without a line end: %s\n", printable(rest).c_str());
        abort();
    }
}

std::vector<uint8_t> g_gpsBytes;

void put_on_gps_wire(void *) {
    usart_board_to_unit(USART_BOARD_GPS, g_gpsBytes.data(), g_gpsBytes.size());
}

void gps_bytes(Run &run) {
    const unsigned int variant = run.selector - 1u;
    g_gpsBytes.assign(run.data, run.data + run.size);
    if ((variant & FUZZ_GPS_FIX_CHECKSUMS) != 0) {
        fuzz_gps_fix_checksums(g_gpsBytes);
    }
    if ((variant & FUZZ_GPS_DATA_LOGGING) != 0) {
        // The shell's switch for raw sentence logging, ahead of the sentences.
        static const char kLogGps[] = "logGpsData 1\r";
        usb_board_host_write(kLogGps, sizeof kLogGps - 1);
    }
    kernel_host_schedule(kGpsInputAtUs, put_on_gps_wire, nullptr);
}

// The CAN surface. Input: a count of PIDs (up to 20) and the PIDs, then frames
// of 14 bytes: flags (bit 0 extended, bit 1 remote, bits 2..7 the gap before
// the frame in 1/8 ms), identifier (4 bytes, little-endian), length code, 8
// data bytes. The frames start at kCanInputAtUs.
#define FUZZ_CAN_SLOW_BUS 0x01u
#define FUZZ_CAN_ECU 0x02u
constexpr uint64_t kCanInputAtUs = 10 * kMsUs;
// Where the working configuration's OBD-II settings sit in the flash image.
constexpr uint32_t kObd2ConfigOffset = 0x2000u + 1392u;
constexpr uint32_t kPidSlotBytes = 36u;
constexpr uint16_t kRate10Hz = 20u;

uint32_t read_le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void can_frames(Run &run) {
    const unsigned int variant = run.selector - 0x12u;
    std::vector<uint8_t> image = g_flashImage;
    uint8_t *obd = image.data() + kObd2ConfigOffset;
    size_t at = 0;
    const size_t count = run.size > 0 ? run.data[at++] % 21u : 0;
    obd[0] = 1;  // enabled
    obd[2] = (uint8_t)count;
    obd[3] = 0;
    for (size_t i = 0; i < count && at < run.size; ++i) {
        uint8_t *slot = obd + 4 + i * kPidSlotBytes;
        slot[28] = (uint8_t)kRate10Hz;  // the channel's sample rate
        slot[29] = 0;
        slot[32] = run.data[at++];  // pid
        slot[33] = 0;
    }
    flash_board_open_memory_image(image.data(), image.size());

    can_board_reset();
    std::string error;
    can_board_set_obd((variant & FUZZ_CAN_ECU) ? "ecu=on" : "ecu=off", &error);
    if (variant & FUZZ_CAN_SLOW_BUS) {
        can_board_set_baud("250000", &error);
    }
    can_board_arm(0);
    uint64_t when = kCanInputAtUs;
    for (; at + 14 <= run.size; at += 14) {
        const uint8_t *p = run.data + at;
        CanFrame f;
        f.extended = p[0] & 1;
        f.remote = p[0] & 2;
        f.id = read_le32(p + 1) & (f.extended ? 0x1FFFFFFFu : 0x7FFu);
        f.dlc = p[5] & 0x0F;
        memcpy(f.data, p + 6, 8);
        when += (uint64_t)(p[0] >> 2) * 125u;
        can_board_bus()->clock()->at(when, [f]() { can_board_send(f); });
    }
}

// Puts the flash image of the other surfaces back.
void after_can(const Run &) {
    flash_board_open_memory_image(g_flashImage.data(), g_flashImage.size());
}

// The script: the input as the stored script's text (cut to what the store
// holds), in a copy of the flash image the unit boots from.
void script_text(Run &run) {
    std::vector<uint8_t> image = g_flashImage;
    ScriptConfig *stored = reinterpret_cast<ScriptConfig *>(
        image.data() + (FLASH_SCRIPT_ADDRESS - FLASH_BASE_ADDRESS));
    const size_t length = run.size < SCRIPT_TEXT_LENGTH - 1 ? run.size : SCRIPT_TEXT_LENGTH - 1;
    memset(stored->script, 0, sizeof stored->script);
    memcpy(stored->script, run.data, length);
    flash_board_open_memory_image(image.data(), image.size());
}

// Puts the flash image of the other surfaces back; no script may bring a
// watchdog reset.
void after_script(const Run &run) {
    flash_board_open_memory_image(g_flashImage.data(), g_flashImage.size());
    if (run.reason == KERNEL_STOP_WATCHDOG) {
        fprintf(stderr, "fuzz_link: the script brought a watchdog reset\n");
        abort();
    }
}

// Generated scripts: the generator's script stored as 0x16 stores its text,
// heartbeats on the USB port meanwhile.
void generated_script(Run &run) {
    const std::string script = fuzz_script_text(run.data, run.size, SCRIPT_TEXT_LENGTH - 1);
    if (getenv("FUZZ_LINK_SHOW") != nullptr) {
        fprintf(stderr, "fuzz_link: generated script:\n%s\n", script.c_str());
    }
    Run text = run;
    text.data = reinterpret_cast<const uint8_t *>(script.data());
    text.size = script.size();
    script_text(text);
    fuzz_script_arm();
    g_surfaceBusy = fuzz_script_busy;
}

// As after_script, and every heartbeat was answered in time.
void after_generated_script(const Run &run) {
    after_script(run);
    if (!fuzz_script_starved().empty() && run.reason != KERNEL_STOP_RESET) {
        fprintf(stderr, "fuzz_link: the script starved the unit: %s\n",
                fuzz_script_starved().c_str());
        abort();
    }
}

// The telemetry link, with cellular enabled in the flash the unit boots from.
void telemetry_bytes(Run &run) {
    std::vector<uint8_t> image = g_flashImage;
    image[FLASH_CONFIG_ADDRESS - FLASH_BASE_ADDRESS + offsetof(LoggerConfig, ConnectivityConfigs) +
          offsetof(ConnectivityConfig, cellularConfig) + offsetof(CellularConfig, cellEnabled)] = 1;
    flash_board_open_memory_image(image.data(), image.size());
    fuzz_telemetry_arm(run.data, run.size);
    g_surfaceBusy = fuzz_telemetry_busy;
}

// Puts the far end away and the flash image of the other surfaces back. Oracle:
// every whole line the unit sent on the port that is JSON at all (the
// authentication line, records, replies; not the modem's commands) is valid JSON.
void after_telemetry(const Run &) {
    fuzz_telemetry_disarm();
    flash_board_open_memory_image(g_flashImage.data(), g_flashImage.size());
    const std::string &sent = fuzz_telemetry_output();
    size_t start = 0;
    for (size_t end = sent.find_first_of("\r\n"); end != std::string::npos;
         start = end + 1, end = sent.find_first_of("\r\n", start)) {
        const size_t first = sent.find_first_not_of(' ', start);
        if (first >= end || sent[first] != '{') {
            continue;
        }
        const std::string line = sent.substr(first, end - first);
        std::string error;
        if (!strict_json::valid(line, &error)) {
            fprintf(stderr, "fuzz_link: telemetry line is not JSON (%s): %s\n", error.c_str(),
                    printable(line).c_str());
            abort();
        }
    }
}

// The file surfaces (fuzz_files.h).

void flash_image(Run &run) {
    flash_board_open_memory_image(
        fuzz_flash_image(g_flashImage, g_checksumPage, run.data, run.size).data(),
        FLASH_SIZE_BYTES);
    const std::string &requests = fuzz_flash_requests();
    usb_board_host_write(requests.data(), requests.size());
}

void after_flash_image(const Run &run) {
    flash_board_open_memory_image(g_flashImage.data(), g_flashImage.size());
    check_api_replies(run);
    fuzz_flash_check(run.usbOutput, run.reason);
}

void replay_file(Run &run) {
    fuzz_replay_load(run.data, run.size);
    fuzz_replay_arm();
}

void after_replay_file(const Run &) {
    fuzz_replay_after();
}

void scenario_file(Run &run) {
    fuzz_scenario_load(run.data, run.size);
    fuzz_scenario_arm();
}

void after_scenario_file(const Run &) {
    fuzz_scenario_after();
}

void candump_file(Run &run) {
    std::vector<uint8_t> image = g_flashImage;
    fuzz_candump_load(run.data, run.size, &image);
    flash_board_open_memory_image(image.data(), image.size());
    fuzz_candump_arm();
}

void after_candump_file(const Run &) {
    fuzz_candump_after();
    flash_board_open_memory_image(g_flashImage.data(), g_flashImage.size());
}

void bluetooth(Run &run) {
    std::vector<uint8_t> image = g_flashImage;
    fuzz_bt_load(run.data, run.size, &image);
    flash_board_open_memory_image(image.data(), image.size());
    fuzz_bt_arm();
    g_surfaceBusy = fuzz_bt_busy;
}

void after_bluetooth(const Run &) {
    fuzz_bt_after();
    flash_board_open_memory_image(g_flashImage.data(), g_flashImage.size());
}

struct Surface {
    const char *name;
    unsigned int first, last;  // selector bytes
    bool keepSelector;         // the selector byte is part of the surface's input
    void (*arm)(Run &);
    void (*check)(const Run &);  // the oracle, or nullptr
    uint64_t maxRunUs = kMaxRunUs;  // cap of unit time for one run
};

// Searched in order; the last row takes every byte no other row claims.
const Surface kSurfaces[] = {
    {"gps", 0x01, FUZZ_GPS_VARIANTS, false, gps_bytes, nullptr},
    {"api", 0x11, 0x11, false, api_lines, check_api_replies},
    {"can", 0x12, 0x15, false, can_frames, after_can},
    {"script", 0x16, 0x16, false, script_text, after_script},
    // A whole modem dialogue takes some 15 s of unit time, three unanswered
    // attempts some 40 s.
    {"telemetry", 0x17, 0x17, false, telemetry_bytes, after_telemetry, 120000 * kMsUs},
    {"scripts", 0x18, 0x18, false, generated_script, after_generated_script},
    {"flash", 0x19, 0x19, false, flash_image, after_flash_image},
    {"replay", 0x1A, 0x1A, false, replay_file, after_replay_file},
    {"scenario", 0x1B, 0x1B, false, scenario_file, after_scenario_file},
    {"candump", 0x1C, 0x1C, false, candump_file, after_candump_file},
    // Provisioning starts at some 3 s and probes up to three rates.
    {"bluetooth", 0x1D, 0x1D, false, bluetooth, after_bluetooth, 40000 * kMsUs},
    {"usb", 0x00, 0xFF, true, usb_bytes, nullptr},
};

constexpr size_t kSurfaceCount = sizeof kSurfaces / sizeof kSurfaces[0];

// ---- Executions per surface (FUZZ_LINK_COUNTS=DIR): each process writes its
// counts to a file of its own in DIR when it exits ("<surface> <runs>" a line),
// so the workers of a -fork run can be summed afterwards (fuzz/README.md).

unsigned long long g_runs[kSurfaceCount];
std::string g_countsPath;

void write_counts() {
    FILE *file = fopen(g_countsPath.c_str(), "w");
    if (file == nullptr) {
        perror("fuzz_link: FUZZ_LINK_COUNTS");
        return;
    }
    for (size_t i = 0; i < kSurfaceCount; ++i) {
        fprintf(file, "%s %llu\n", kSurfaces[i].name, g_runs[i]);
    }
    fclose(file);
}

void set_up_counts() {
    const char *dir = getenv("FUZZ_LINK_COUNTS");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    // libFuzzer's -fork runs the corpus through processes of its own (-merge_inner)
    // to load it and to take in each worker's finds; their files are told apart.
    bool merging = false;
    if (FILE *cmdline = fopen("/proc/self/cmdline", "r")) {
        std::string args;
        for (int c = fgetc(cmdline); c != EOF; c = fgetc(cmdline)) {
            args += c == '\0' ? ' ' : (char)c;
        }
        fclose(cmdline);
        merging = args.find("-merge_inner=") != std::string::npos;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char name[96];
    snprintf(name, sizeof name, "/fuzz_link-%ld-%lld%09ld.%s", (long)getpid(),
             (long long)now.tv_sec, now.tv_nsec, merging ? "merge" : "counts");
    g_countsPath = std::string(dir) + name;
    atexit(write_counts);
}

bool g_ready = false;

void set_up_board() {
    std::string error;
    if (!usb_board_set_endpoint("none", &error)) {
        fprintf(stderr, "fuzz_link: %s\n", error.c_str());
        abort();
    }
    char dir[] = "/dev/shm/twp-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        strcpy(dir, "/tmp/twp-fuzz-XXXXXX");
        if (mkdtemp(dir) == nullptr) {
            perror("fuzz_link: mkdtemp");
            abort();
        }
    }
    g_sdDir = dir;
    atexit(remove_sd_dir_at_exit);
    std::string files = g_sdDir + "-files";
    if (mkdir(files.c_str(), 0700) != 0) {
        perror("fuzz_link: mkdir");
        abort();
    }
    g_filesDir = files;
    atexit(remove_files_dir_at_exit);
    fuzz_files_set_dir(g_filesDir);
    sdcard_board_set_dir(g_sdDir.c_str());
    // The first boot stores the default configuration, script and track database;
    // every run starts from that image.
    flash_board_open_memory();
    Run first = {nullptr, 0, 0, {}, KERNEL_STOP_REQUESTED, {}};
    run_unit(first, nullptr);
    g_flashImage.resize(FLASH_SIZE_BYTES);
    flash_board_read(FLASH_BASE_ADDRESS, g_flashImage.data(), g_flashImage.size());
    // The surfaces put their input into the stores of this image: without the
    // stores' checksums, as a unit from before them, it is checked by range (the
    // flash surface puts them back for some of its inputs).
    uint8_t *table = g_flashImage.data() + (FLASH_CHECKSUM_ADDRESS - FLASH_BASE_ADDRESS);
    g_checksumPage.assign(table, table + MEMORY_PAGE_SIZE);
    memset(table, 0xFF, MEMORY_PAGE_SIZE);
    flash_board_open_memory_image(g_flashImage.data(), g_flashImage.size());
}

// FUZZ_LINK_SURFACE=NAME (a surface's name in kSurfaces): a campaign of that
// surface alone; inputs for any other are refused (not run, not kept).
const char *g_onlySurface = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!g_ready) {
        set_up_counts();
        set_up_board();
        g_onlySurface = getenv("FUZZ_LINK_SURFACE");
        if (g_onlySurface != nullptr && *g_onlySurface == '\0') {
            g_onlySurface = nullptr;
        }
        g_ready = true;
    }
    const unsigned int selector = size > 0 ? data[0] : 0u;
    for (size_t index = 0; index < kSurfaceCount; ++index) {
        const Surface &surface = kSurfaces[index];
        if (selector < surface.first || selector > surface.last) {
            continue;
        }
        if (g_onlySurface != nullptr && strcmp(g_onlySurface, surface.name) != 0) {
            return -1;
        }
        ++g_runs[index];
        Run run = {data, size, selector, {}, KERNEL_STOP_REQUESTED, {}, surface.maxRunUs};
        if (!surface.keepSelector && size > 0) {
            run.data = data + 1;
            run.size = size - 1;
        }
        run_unit(run, surface.arm);
        if (getenv("FUZZ_LINK_SHOW") != nullptr) {
            // For looking at one input: what the unit sent on the USB port.
            fprintf(stderr, "fuzz_link: %s surface, run ended %s, USB output:\n%s\n",
                    surface.name, run.reason == KERNEL_STOP_RESET ? "by a reset" : "quiet",
                    run.usbOutput.c_str());
            if (surface.check == after_telemetry) {
                fprintf(stderr, "fuzz_link: telemetry port output:\n%s\n",
                        printable(fuzz_telemetry_output()).c_str());
            }
            if (surface.check == after_bluetooth) {
                fprintf(stderr, "fuzz_link: to the Bluetooth remote side:\n%s\n",
                        printable(fuzz_bt_remote_output()).c_str());
            }
        }
        if (surface.check) {
            surface.check(run);
        }
        // Every surface: the unit never runs out of kernel heap (a request that
        // fails means blocks are lost or a bound is missing), but for the
        // requests made knowing they may fail.
        if (run.heap.failedRequests > run.expectedHeapFailures) {
            fprintf(stderr, "fuzz_link: %zu kernel heap requests failed (%zu of %zu bytes free)\n",
                    run.heap.failedRequests, run.heap.minFreeBytes, run.heap.arenaBytes);
            abort();
        }
        break;
    }
    return 0;
}
