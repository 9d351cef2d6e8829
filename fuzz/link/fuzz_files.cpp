// The file surfaces of fuzz_link (fuzz_files.h).
#include "fuzz_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "adc_board.h"
#include "board_core.h"
#include "bt_board.h"
#include "can_board.h"
#include "can_frame.h"
#include "flash_board.h"
#include "gpio_board.h"
#include "gps_board.h"
#include "gps_replay.h"
#include "kernel_host.h"
#include "loggerConfig.h"
#include "memory.h"
#include "scenario.h"
#include "strict_json.h"
#include "timer_board.h"
#include "usart_board.h"
#include "usb_board.h"

namespace {

// Turns raw fuzz bytes into the inputs a unit run reads: a flash image, an NMEA recording, a
// scenario, a candump log and a Bluetooth module with a remote side. A load function parses or
// patches the input and hands it to a board, its arm function starts it for the run, and its after
// function puts the board state back for the next input. The loads also check the parsers
// directly, and a broken rule ends in fault(), which aborts. g_dir and g_btRun carry state between
// the calls, so fuzz_files_set_dir must come before a load that writes a file.
std::string g_dir;

// Replaces the named file under g_dir and returns its path. A failure here is the harness's own
// trouble, not a finding about the unit, yet it aborts as well, since a run on a missing or
// partial file would prove nothing.
std::string write_file(const char *name, const uint8_t *data, size_t size) {
    const std::string path = g_dir + "/" + name;
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        perror("fuzz_link: a file of the harness");
        abort();
    }
    // The size test keeps a null data pointer with size 0 away from fwrite; the result is then an
    // empty file.
    if (size > 0 && fwrite(data, 1, size, file) != size) {
        perror("fuzz_link: a file of the harness");
        abort();
    }
    fclose(file);
    return path;
}

// Reports a broken rule. The abort is what a fuzzer records as a crash, and because this never
// returns, callers need no error path after it.
[[noreturn]] void fault(const std::string &what) {
    fprintf(stderr, "fuzz_link: %s\n", what.c_str());
    abort();
}

// XOR of the characters between '$' and '*', both excluded. For "GP" that is 0x47 ^ 0x50 = 0x17.
uint8_t nmea_checksum(const std::string &body) {
    uint8_t sum = 0;
    for (char c : body) {
        sum ^= uint8_t(c);
    }
    return sum;
}

}  // namespace

void fuzz_files_set_dir(const std::string &dir) {
    g_dir = dir;
}

// ---- The flash image.

std::vector<uint8_t> fuzz_flash_image(const std::vector<uint8_t> &base,
                                      const std::vector<uint8_t> &checksums, const uint8_t *data,
                                      size_t size) {
    // The edits go into a copy, so the same base serves the next input. The base must reach past
    // the checksum and configuration areas, since the copy and the erase below do not test its
    // length.
    std::vector<uint8_t> image = base;
    // Bit 3 of the flag byte is read here, ahead of the parsing, so that the checksums are in
    // place before the records below are applied and a record can still damage them.
    if (size > 0 && (data[0] & 8) != 0) {
        std::copy(checksums.begin(), checksums.end(),
                  image.begin() + (FLASH_CHECKSUM_ADDRESS - FLASH_BASE_ADDRESS));
    }
    // Starting points for the records. The last entry, 0, is the start of the image, so a record
    // can also reach bytes outside the four named regions.
    static const uint32_t kRegions[] = {
        FLASH_CONFIG_ADDRESS - FLASH_BASE_ADDRESS, FLASH_SCRIPT_ADDRESS - FLASH_BASE_ADDRESS,
        FLASH_TRACKS_ADDRESS - FLASH_BASE_ADDRESS, FLASH_JOURNAL_ADDRESS - FLASH_BASE_ADDRESS, 0};
    size_t at = 0;
    const uint8_t flags = size > 0 ? data[at++] : 0;
    size_t length = image.size();
    if ((flags & 1) && at + 2 <= size) {
        // A little-endian count of 16-byte units, wrapped to stay below the image size. Bytes 10
        // 00 give 16 * 16 = 256 bytes kept in an image larger than that; 0 keeps nothing.
        length = (size_t(data[at]) | size_t(data[at + 1]) << 8) * 16u % image.size();
        at += 2;
    }
    if (flags & 2) {
        // Erased flash reads as 0xFF, so this is a unit whose configuration was never written.
        memset(image.data() + kRegions[0], 0xFF, FLASH_SCRIPT_ADDRESS - FLASH_CONFIG_ADDRESS);
    }
    // Each record is a region byte, a two-byte little-endian offset and a count, then the payload
    // unless flips are on. 02 10 00 03 AA BB CC puts AA BB CC at offset 0x10 of the tracks region.
    // A tail shorter than four bytes is ignored.
    while (at + 4 <= size) {
        const uint32_t region = kRegions[data[at] % 5];
        const uint32_t offset = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8;
        const size_t count = data[at + 3];
        at += 4;
        if (flags & 4) {
            // A single-bit flip: the count picks the bit.
            const uint32_t where = (region + offset) % image.size();
            // In this mode the record has no payload, so the next one starts right after the
            // count. A count of 0x0B gives 0x0B & 7 = 3 and flips mask 0x08.
            image[where] ^= uint8_t(1u << (count & 7));
            continue;
        }
        // A payload cut short by the end of the input writes what is there, and positions past the
        // end of the image wrap to its start.
        for (size_t i = 0; i < count && at < size; ++i, ++at) {
            image[(region + offset + i) % image.size()] = data[at];
        }
    }
    // The cut comes last so that it also erases what the records wrote beyond the kept length,
    // like an image only partly programmed.
    memset(image.data() + length, 0xFF, image.size() - length);
    return image;
}

const std::string &fuzz_flash_requests(void) {
    // The three "hb" requests match the three answers fuzz_flash_check counts; change both
    // together. Each request ends in a carriage return, and the last heartbeat follows the request
    // that stops logging.
    static const std::string kRequests =
        "{\"hb\":null}\r{\"getConnCfg\":null}\r{\"getCanCfg\":null}\r{\"getObd2Cfg\":null}\r"
        "{\"getTrackCfg\":null}\r{\"getTrackDb\":null}\r{\"getScriptCfg\":null}\r"
        "{\"getAnalogCfg\":null}\r{\"getGpsCfg\":null}\r{\"getLapCfg\":null}\r"
        "{\"log\":1}\r{\"hb\":null}\r{\"log\":0}\r{\"hb\":null}\r";
    return kRequests;
}

void fuzz_flash_check(const std::string &usbOutput, int reason) {
    if (reason == KERNEL_STOP_WATCHDOG) {
        fault("the flash image brought a watchdog reset");
    }
    // Three heartbeats are answered, the last after logging was asked for and
    // stopped: the unit took every request.
    size_t beats = 0;
    for (size_t at = usbOutput.find("{\"hb\":"); at != std::string::npos;
         at = usbOutput.find("{\"hb\":", at + 1)) {
        // The searched text is six characters long, so at + 6 is the first character of the value.
        // Only a digit counts: {"hb":12} is an answer, while {"hb":null} is the request's own
        // text.
        const char next = at + 6 < usbOutput.size() ? usbOutput[at + 6] : '\0';
        beats += next >= '0' && next <= '9';
    }
    // A run that ended in a reset may have lost answers, so the count is not held against it.
    if (beats < 3 && reason != KERNEL_STOP_RESET) {
        fault("the unit booted from the flash image answered " + std::to_string(beats) +
              " of 3 heartbeats");
    }
}

// ---- The NMEA recording.

namespace {

// Walks the cycles in order and checks that none is missing, that times never decrease and, unless
// verbatim, that each sentence is well formed.
void check_replay(const gpsboard::NmeaReplay &replay, bool verbatim, bool loop) {
    const size_t cycles = replay.cycles().size();
    // Goes just past the interesting edges. With 5 cycles a looping replay is asked for 0 to 11,
    // two full passes and the start of a third; one that does not loop is asked for 0 to 5, where
    // 5 must be refused. The loop below stops at 400 to bound the time per input.
    const uint64_t limit = loop ? cycles * 2 + 2 : cycles + 1;
    uint64_t last = 0;
    for (uint64_t n = 0; n < limit && n < 400; ++n) {
        uint64_t atUs = 0;
        std::string bytes;
        if (!replay.cycle(n, &atUs, &bytes)) {
            if (loop || n < cycles) {
                fault("replay: cycle " + std::to_string(n) + " of " + std::to_string(cycles) +
                      " missing");
            }
            break;
        }
        if (n >= cycles && !loop) {
            fault("replay: a cycle past the end of a file that does not loop");
        }
        // Equal times pass. Because last is carried over the wrap, a looping replay must keep
        // counting time upwards on its second pass.
        if (atUs < last) {
            fault("replay: cycle " + std::to_string(n) + " goes back in time");
        }
        last = atUs;
        if (verbatim) {
            continue;
        }
        // The module's dialect: "$GP" sentences with right checksums, CR LF ended.
        size_t start = 0;
        while (start < bytes.size()) {
            const size_t end = bytes.find("\r\n", start);
            if (end == std::string::npos) {
                fault("replay: a converted sentence without its line end");
            }
            const std::string line = bytes.substr(start, end - start);
            start = end + 2;
            const size_t star = line.rfind('*');
            // star + 3 == size means exactly two characters follow the '*'.
            if (line.compare(0, 3, "$GP") != 0 || star == std::string::npos ||
                star + 3 != line.size()) {
                fault("replay: a converted sentence not as the module sends it: " + line);
            }
            char want[3];
            // Leaves out the '$' at index 0 and stops before the '*'. The digits must be upper
            // case: "$GP*17" passes.
            snprintf(want, sizeof want, "%02X", nmea_checksum(line.substr(1, star - 1)));
            if (line.compare(star + 1, 2, want) != 0) {
                fault("replay: a converted sentence with a wrong checksum: " + line);
            }
        }
    }
}

}  // namespace

void fuzz_replay_load(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Bit 0 of mode is verbatim and bit 1 is loop, so 0 to 3 cover all four combinations, each on
    // a fresh replay with its options set before the text is loaded.
    for (int mode = 0; mode < 4; ++mode) {
        gpsboard::NmeaReplay replay;
        replay.set_verbatim(mode & 1);
        replay.set_loop(mode & 2);
        std::string error;
        if (!replay.load_text(text, &error)) {
            if (error.empty()) {
                fault("replay: a refused file without a reason");
            }
            // A refused recording is a valid outcome as long as it gives a reason; no file is
            // written and the GPS source is left as it was.
            return;
        }
        check_replay(replay, mode & 1, mode & 2);
        (void)replay.verbatim_problem();
    }
    const std::string path = write_file("replay.nmea", data, size);
    std::string error;
    // The same bytes have just loaded in all four modes, so a refusal by the board would mean the
    // two ways in disagree.
    if (!gps_board_set_source(path.c_str(), &error)) {
        fault("replay: the file loaded in the harness but not as --gps: " + error);
    }
}

void fuzz_replay_arm(void) {
    gps_board_arm(0);
}

void fuzz_replay_after(void) {
    std::string error;
    gps_board_set_source("none", &error);
}

// ---- The scenario.

void fuzz_scenario_load(const uint8_t *data, size_t size) {
    // Registration lasts for the whole process, while the scenario itself is cleared for each
    // input.
    static bool registered = false;
    if (!registered) {
        registered = true;
        adc_board_register();
        timer_board_register();
        gpio_board_register();
        usb_board_register();
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string error;
    scenario_clear();
    if (scenario_load_text(text, "fuzz", &error)) {
        return;
    }
    // "fuzz:LINE: reason", LINE one of the file's lines.
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    // Counts a last line without a line feed: "a\nb" has 2 lines, "a\n" has 1. Empty text has 0,
    // so refusing it would be a fault.
    if (!text.empty() && text.back() != '\n') {
        ++lines;
    }
    char *end = nullptr;
    // end stays null when the prefix is missing, and the test below checks that before it looks at
    // the text after the number.
    const long line = error.compare(0, 5, "fuzz:") == 0 ? strtol(error.c_str() + 5, &end, 10) : 0;
    if (end == nullptr || line < 1 || size_t(line) > lines || strncmp(end, ": ", 2) != 0 ||
        end[2] == '\0') {
        fault("scenario: a refused file's message does not name its line: " + error);
    }
}

void fuzz_scenario_arm(void) {
    scenario_arm(0);
}

void fuzz_scenario_after(void) {
    // Clears the scenario and what it may have set on the ADC, timer and GPIO boards, so the next
    // input does not inherit it.
    scenario_clear();
    adc_board_reset();
    timer_board_reset();
    gpio_board_reset();
}

// ---- The candump log.

void fuzz_candump_load(const uint8_t *data, size_t size, std::vector<uint8_t> *image) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    // With <= the piece after a final line feed is also read, as an empty line; start then becomes
    // size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        uint64_t atUs = 0;
        std::string iface, why;
        CanFrame frame;
        if (candump_read_line(line, &atUs, &iface, &frame, &why) != CanTextKind::Frame) {
            continue;
        }
        // What the unit writes for the frame reads back as the same frame.
        CanFrame again;
        if (can_read_frame_text(can_frame_text(frame), &again, &why) != CanTextKind::Frame ||
            !(again == frame)) {
            fault("candump: the frame text of a line read does not read back: " + line);
        }
        uint64_t againUs = 0;
        std::string againIface;
        // Blanks separate the fields of a candump line, so an interface name that holds one could
        // not be read back and is not tried.
        if (!iface.empty() && iface.find_first_of(" \t") == std::string::npos) {
            const std::string written = candump_line(atUs, iface, frame);
            if (candump_read_line(written, &againUs, &againIface, &again, &why) !=
                    CanTextKind::Frame ||
                !(again == frame) || againIface != iface) {
                fault("candump: the line written for a frame read does not read back: " + line +
                      " -> " + written);
            }
        }
    }
    // OBD-II on for three PIDs, so the unit takes frames off the bus.
    static const uint8_t kPids[] = {0x0C, 0x0D, 0x05};
    // Written straight into the flash image, so this must happen before the unit boots from it.
    // Entries of pids beyond the three keep what the image held.
    uint8_t *obd = image->data() + (FLASH_CONFIG_ADDRESS - FLASH_BASE_ADDRESS) +
                   offsetof(LoggerConfig, OBD2Configs);
    OBD2Config *config = reinterpret_cast<OBD2Config *>(obd);
    config->enabled = 1;
    config->enabledPids = sizeof kPids;
    for (size_t i = 0; i < sizeof kPids; ++i) {
        config->pids[i].pid = kPids[i];
        config->pids[i].cfg.sampleRate = 20;  // 10 Hz
    }
    can_board_reset();
    const std::string path = write_file("replay.candump", data, size);
    std::string error;
    if (!can_board_set_source(path.c_str(), &error) &&
        error.find(path + " holds no candump line") == std::string::npos) {
        // A log without a frame line is refused, naming the file; nothing else is.
        fault("candump: the log is not taken as --can: " + error);
    }
}

void fuzz_candump_arm(void) {
    can_board_arm(0);
}

void fuzz_candump_after(void) {
    can_board_reset();
}

// ---- The Bluetooth module.

namespace {

// One input's remote side: what it will send, how much has gone, and what it has received.
// fuzz_bt_load replaces it whole, so nothing carries over between inputs.
struct BtRun {
    bool pairs = false;
    uint64_t pairAtUs = 0;
    std::string remoteBytes;
    size_t sent = 0;
    std::string toRemote;
    std::string stateFile;  // as the input gave it
    uint64_t lastSentUs = 0;
};

BtRun g_btRun;

// The unit starts provisioning some 3 s after power-on; three probes that no
// module answers take some 15 s more.
constexpr uint64_t kBtProvisionedUs = 25000000;

int remote_paired(void *) {
    return g_btRun.pairs && kernel_host_now_us() >= g_btRun.pairAtUs;
}

void remote_takes(void *, uint8_t byte) {
    g_btRun.toRemote += char(byte);
}

// The remote side sends a line at a time, each once the unit has been given
// time to answer the one before.
void remote_sends(void *) {
    // Returning without scheduling again ends the chain of events.
    if (g_btRun.sent >= g_btRun.remoteBytes.size()) {
        return;
    }
    size_t end = g_btRun.remoteBytes.find('\r', g_btRun.sent);
    // Includes the carriage return; a last line without one goes out as it is. "ab\rcd" is sent as
    // 3 bytes, then 2.
    end = end == std::string::npos ? g_btRun.remoteBytes.size() : end + 1;
    bt_board_from_remote(
        reinterpret_cast<const uint8_t *>(g_btRun.remoteBytes.data() + g_btRun.sent),
        end - g_btRun.sent);
    g_btRun.sent = end;
    g_btRun.lastSentUs = kernel_host_now_us();
    // The next line follows 50 ms of unit time later.
    kernel_host_schedule(kernel_host_now_us() + 50000, remote_sends, nullptr);
}

}  // namespace

// Input layout: a flag byte, a pairing time, the module's state file up to a zero byte, the device
// name up to a zero byte, and the rest as the remote side's bytes. A missing zero byte lets its
// field run to the end and leaves the later ones empty.
void fuzz_bt_load(const uint8_t *data, size_t size, std::vector<uint8_t> *image) {
    g_btRun = BtRun();
    size_t at = 0;
    const uint8_t flags = size > 0 ? data[at++] : 0;
    g_btRun.pairs = flags & 1;
    if (at < size) {
        // Steps of 20 ms, so at most 255 * 20 ms = 5.1 s.
        g_btRun.pairAtUs = uint64_t(data[at++]) * 20000u;
    }
    static const uint32_t kRates[] = {9600, 115200, 230400, 38400};
    // Bits 1 and 2 pick the rate: flags 0x05 means paired and index 2, 230400 baud.
    const uint32_t rate = kRates[(flags >> 1) & 3];
    const uint8_t *state = data + at;
    while (at < size && data[at] != 0) {
        ++at;
    }
    const size_t stateSize = size_t(data + at - state);
    at = at < size ? at + 1 : at;
    std::string name;
    while (at < size && data[at] != 0) {
        name += char(data[at++]);
    }
    at = at < size ? at + 1 : at;
    g_btRun.remoteBytes.assign(reinterpret_cast<const char *>(data + at), size - at);

    board_set_data_dir(g_dir.c_str());
    write_file("bluetooth-module", state, stateSize);
    // Kept so that fuzz_bt_after can tell a file the module rewrote from the arbitrary bytes
    // written here.
    g_btRun.stateFile.assign(reinterpret_cast<const char *>(state), stateSize);
    std::string error;
    if (!bt_board_set_telemetry("bt", &error)) {
        fault("bluetooth: " + error);
    }
    // Static, so the pointer given to the board stays valid after this function returns.
    static const BtRemote kRemote = {nullptr, remote_paired, remote_takes};
    bt_board_set_remote(&kRemote);
    // Must follow the data directory and the write above, which put the state file in place.
    bt_board_load_state();

    LoggerConfig *config = reinterpret_cast<LoggerConfig *>(
        image->data() + (FLASH_CONFIG_ADDRESS - FLASH_BASE_ADDRESS));
    BluetoothConfig *bt = &config->ConnectivityConfigs.bluetoothConfig;
    bt->btEnabled = 1;
    bt->baudRate = rate;
    // Zeroing first and copying at most size - 1 bytes keeps the name terminated, however long the
    // input's name is.
    memset(bt->deviceName, 0, sizeof bt->deviceName);
    memcpy(bt->deviceName, name.data(),
           name.size() < sizeof bt->deviceName - 1 ? name.size() : sizeof bt->deviceName - 1);
}

void fuzz_bt_arm(void) {
    // The remote side speaks once the unit is at its configured rate.
    const uint64_t at = g_btRun.pairAtUs + 100000;
    // The pairing time from fuzz_bt_load plus 100 ms is at most 5.2 s, so with those values the 25
    // s provisioning limit decides.
    kernel_host_schedule(at > kBtProvisionedUs ? at : kBtProvisionedUs, remote_sends, nullptr);
}

bool fuzz_bt_busy(void) {
    // Provisioning (up to three rates probed) is over by kBtProvisionedUs; the
    // remote side's last line gets 200 ms for its answer.
    const uint64_t now = kernel_host_now_us();
    if (now < kBtProvisionedUs + 100000) {
        return true;
    }
    // An unpaired remote is not waited for, though its bytes are still offered. If the last line
    // left at 25.05 s, the run stays busy until 25.25 s.
    return g_btRun.pairs && (g_btRun.sent < g_btRun.remoteBytes.size() ||
                             now < g_btRun.lastSentUs + 200000);
}

const std::string &fuzz_bt_remote_output(void) {
    return g_btRun.toRemote;
}

// Judges the finished run first and cleans up afterwards; a fault aborts before the cleanup.
void fuzz_bt_after(void) {
    if (getenv("FUZZ_LINK_SHOW") != nullptr) {
        fprintf(stderr, "fuzz_link: unit time %llu us, the module took:",
                (unsigned long long)kernel_host_now_us());
        for (const std::string &c : bt_board_commands()) {
            fprintf(stderr, " [%s]", c.c_str());
        }
        fprintf(stderr, "\nfuzz_link: port at %u baud, module at %u\n",
                usart_board_baud(USART_BOARD_TELEMETRY), bt_board_module_baud());
    }
    size_t start = 0;
    const std::string &sent = g_btRun.toRemote;
    // Only text ended by a carriage return or line feed is checked, so a reply cut off by the end
    // of the run is not taken for bad JSON.
    for (size_t end = sent.find_first_of("\r\n"); end != std::string::npos;
         start = end + 1, end = sent.find_first_of("\r\n", start)) {
        const size_t first = sent.find_first_not_of(' ', start);
        // A blank line gives a first at or past end (npos included), and the test must come before
        // sent[first] is read.
        if (first >= end || sent[first] != '{') {
            continue;
        }
        const std::string line = sent.substr(first, end - first);
        std::string error;
        if (!strict_json::valid(line, &error)) {
            fault("bluetooth: a line to the remote side is not JSON (" + error + "): " + line);
        }
    }
    // A state file the module wrote: a rate it takes and a name, each on a line
    // of its own.
    std::ifstream in(board_data_path("bluetooth-module"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file equal to the input's is not judged: those bytes came from the fuzzer and may be
    // anything. A missing file reads as empty and passes too.
    std::istringstream lines(text == g_btRun.stateFile ? std::string() : text);
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        if (line.rfind("baud=", 0) == 0) {
            const unsigned long baud = strtoul(line.c_str() + 5, nullptr, 10);
            // strtoul gives 0 when no digits follow "baud=", so a line without a number is caught
            // here as well.
            if (baud == 0 || baud > 1000000) {
                fault("bluetooth: the module stored a rate it does not take: " + line);
            }
        } else if (line.rfind("name=", 0) != 0) {
            fault("bluetooth: the module's state file has a line of neither kind: " + line);
        }
    }
    if (count > 2) {
        fault("bluetooth: the module's state file has more than its two lines");
    }
    // Back to no module on the telemetry port.
    bt_board_attach(nullptr, BT_BOARD_FACTORY_BAUD, BT_BOARD_FACTORY_NAME);
    usart_board_connect(USART_BOARD_TELEMETRY, nullptr);
    unlink(board_data_path("bluetooth-module").c_str());
}
