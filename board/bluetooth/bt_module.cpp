// The Bluetooth module model.
//
// Design: bytes from the unit are checked against the module's own rate (more
// than 3 % apart: garbled, dropped). Unpaired, they collect into a command that
// is taken when the line has been quiet for 100 ms of unit time; the reply is put
// on the wire at once, and a rate change takes effect when the reply has left.
// Paired, bytes pass through to the remote side and back.
//
// Invariants: the stored state file changes only when a command changed the
// module; a command is at most 64 bytes (longer input is noise and dropped).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "board_core.h"
#include "board_options.h"
#include "bt_board.h"
#include "host_pty.h"
#include "kernel_host.h"
#include "usart_board.h"

namespace {

constexpr uint64_t kQuietUs = 100000;
constexpr size_t kMaxCommand = 64;
constexpr const char *kStateFile = "bluetooth-module";

// The whole state of the one module. An event id of 0 means that no such event is pending, and a
// pendingBaud of 0 that no rate change is.
struct BtModule {
    uint32_t baud = BT_BOARD_FACTORY_BAUD;
    std::string name = BT_BOARD_FACTORY_NAME;
    // Set by the --telemetry option and cleared by bt_board_attach; while false, the state file is
    // neither read nor written.
    bool persist = false;
    // Lets the file be read at the first boot alone; later boots keep the rate and name in memory,
    // as a module that stays powered would.
    bool stateLoaded = false;
    BtRemote remote = {};
    bool hasRemote = false;
    std::string command;
    // Set once a command outgrows kMaxCommand; the whole input is then dropped when the line goes
    // quiet, not cut to its first 64 bytes.
    bool commandNoise = false;
    uint64_t lastByteUs = 0;
    uint32_t quietEvent = 0;
    uint32_t pendingBaud = 0;
    uint32_t rateEvent = 0;
    std::vector<std::string> commands;
    // The pseudo-terminal remote side.
    HostPty pty;
    bool usePty = false;
};

BtModule g_bt;

// Asks the remote side afresh on each call, so pairing can change between two bytes. No remote, or
// one without a paired callback, counts as unpaired.
bool paired() {
    return g_bt.hasRemote && g_bt.remote.paired && g_bt.remote.paired(g_bt.remote.context);
}

// The tolerance is a share of the module's own rate: at 9600 it is 288 baud, so a line at 9700
// passes and one at 115200 does not. A line rate of 0 never matches.
bool rate_matches(uint32_t lineBaud) {
    const double a = double(lineBaud), b = double(g_bt.baud);
    return lineBaud != 0 && (a > b ? a - b : b - a) <= 0.03 * b;
}

void save_state() {
    if (!g_bt.persist) {
        return;
    }
    const std::string path = board_data_path(kStateFile);
    std::ofstream out(path, std::ios::trunc);
    out << "baud=" << g_bt.baud << "\nname=" << g_bt.name << "\n";
}

// Runs at each boot. The part above the return drops a half-received command and a rate change not
// yet made; zeroing quietEvent matters because from_unit schedules a new event only when it is 0.
void load_state(uint64_t) {
    g_bt.command.clear();
    g_bt.quietEvent = 0;
    g_bt.rateEvent = 0;
    g_bt.pendingBaud = 0;
    if (!g_bt.persist || g_bt.stateLoaded) {
        return;
    }
    g_bt.stateLoaded = true;
    std::ifstream in(board_data_path(kStateFile));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("baud=", 0) == 0) {
            const unsigned long baud = strtoul(line.c_str() + 5, nullptr, 10);
            // strtoul gives 0 for text that is no number, so a damaged line leaves the rate as it
            // was.
            if (baud > 0 && baud <= 1000000) {
                g_bt.baud = uint32_t(baud);
            }
        } else if (line.rfind("name=", 0) == 0) {
            g_bt.name = line.substr(5);
        }
    }
}

void reply(const std::string &text) {
    usart_board_to_unit(USART_BOARD_TELEMETRY, reinterpret_cast<const uint8_t *>(text.data()),
                        text.size());
}

// Makes the switch that take_command prepared. pendingBaud is tested because a boot or
// bt_board_attach may have cancelled the change, and the file is saved here so that it holds the
// new rate only once the module uses it.
void apply_rate(void *) {
    g_bt.rateEvent = 0;
    if (g_bt.pendingBaud != 0) {
        g_bt.baud = g_bt.pendingBaud;
        g_bt.pendingBaud = 0;
        save_state();
    }
}

// 0 stands for an unknown code; take_command relies on it to leave such a command unanswered.
uint32_t rate_of_code(char code) {
    switch (code) {
        case '4':
            return 9600;
        case '8':
            return 115200;
        case '9':
            return 230400;
        default:
            return 0;
    }
}

// A name the module takes: printable ASCII (it is kept as a line of the state
// file).
bool printable(const std::string &text) {
    for (char c : text) {
        // Bytes from 0x80 up are refused whether char is signed, where they are negative, or
        // unsigned, where they exceed 0x7E.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// Commands are recorded before they are matched, so bt_board_commands also lists those that get no
// answer. Matching is exact and case-sensitive.
void take_command(const std::string &cmd) {
    g_bt.commands.push_back(cmd);
    if (cmd == "AT") {
        reply("OK");
    } else if (cmd.size() == 8 && cmd.rfind("AT+BAUD", 0) == 0 && rate_of_code(cmd[7]) != 0) {
        const uint32_t baud = rate_of_code(cmd[7]);
        const std::string text = "OK" + std::to_string(baud);
        // Queued before the time below is worked out, so that the bytes still waiting on the wire
        // include this reply.
        reply(text);
        // The reply leaves at the old rate; the module switches after it.
        g_bt.pendingBaud = baud;
        // Waits for the pending bytes plus one more byte time, rounded up to whole microseconds.
        // With 8 bytes waiting at 1041667 ns each, 9 times that is 9375003 ns, which gives 9376
        // us.
        const uint64_t doneUs = kernel_host_now_us() +
                                (usart_board_byte_ns(USART_BOARD_TELEMETRY) *
                                     (usart_board_wire_pending(USART_BOARD_TELEMETRY) + 1) +
                                 999) /
                                    1000;
        g_bt.rateEvent = kernel_host_schedule(doneUs, apply_rate, nullptr);
    } else if (cmd.rfind("AT+NAME", 0) == 0 && cmd.size() > 7 && cmd.size() <= 7 + 20 &&
               printable(cmd.substr(7))) {
        // The length test leaves 1 to 20 characters after the 7 of the prefix: "AT+NAMEpit" stores
        // "pit", while a bare "AT+NAME" goes unanswered.
        g_bt.name = cmd.substr(7);
        save_state();
        reply("OKsetname");
    }
    // Anything else gets no answer.
}

// One event serves a whole command instead of being moved by each byte: if it fires too early it
// re-arms for the last byte's time plus 100 ms. With bytes at 0 and 60 ms it fires at 100,
// re-arms, and takes the command at 160.
void quiet_event(void *) {
    g_bt.quietEvent = 0;
    if (kernel_host_now_us() < g_bt.lastByteUs + kQuietUs) {
        g_bt.quietEvent = kernel_host_schedule(g_bt.lastByteUs + kQuietUs, quiet_event, nullptr);
        return;
    }
    // The buffer is emptied before the command is judged, so the next one starts clean even if
    // this one is noise or a remote paired meanwhile.
    const std::string cmd = g_bt.command;
    const bool noise = g_bt.commandNoise;
    g_bt.command.clear();
    g_bt.commandNoise = false;
    if (!noise && !paired()) {
        take_command(cmd);
    }
}

void from_unit(void *, uint8_t byte) {
    // Checked per byte against the line's present rate, so the unit is heard again as soon as it
    // changes to the module's rate.
    if (!rate_matches(usart_board_baud(USART_BOARD_TELEMETRY))) {
        return;
    }
    if (paired()) {
        if (g_bt.remote.to_remote) {
            g_bt.remote.to_remote(g_bt.remote.context, byte);
        }
        return;
    }
    // Bytes past the limit move this time too, so a long burst is dropped as one and its tail is
    // not mistaken for a new command.
    g_bt.lastByteUs = kernel_host_now_us();
    if (g_bt.command.size() < kMaxCommand) {
        g_bt.command.push_back(char(byte));
    } else {
        g_bt.commandNoise = true;
    }
    if (g_bt.quietEvent == 0) {
        g_bt.quietEvent = kernel_host_schedule(g_bt.lastByteUs + kQuietUs, quiet_event, nullptr);
    }
}

// Moves at most 256 bytes per call; what is left in the pseudo-terminal waits for the next poll.
// Nothing is read until a program has opened the other side.
void poll(void *, int) {
    if (!g_bt.usePty) {
        return;
    }
    if (!host_pty_slave_open(&g_bt.pty)) {
        return;
    }
    uint8_t buffer[256];
    const ssize_t n = read(g_bt.pty.master, buffer, sizeof buffer);
    if (n > 0) {
        bt_board_from_remote(buffer, size_t(n));
    }
}

int pty_paired(void *) {
    return host_pty_slave_open(&g_bt.pty);
}

void pty_to_remote(void *, uint8_t byte) {
    const ssize_t n = write(g_bt.pty.master, &byte, 1);
    (void)n;
}

void connect_usart() {
    UsartFarEnd end = {nullptr, from_unit, poll, nullptr};
    usart_board_connect(USART_BOARD_TELEMETRY, &end);
}

}  // namespace

bool bt_board_set_telemetry(const char *setting, std::string *error) {
    if (strncmp(setting, "bt", 2) != 0 || (setting[2] != '\0' && setting[2] != ':')) {
        *error = std::string("--telemetry bt takes bt[:pty[:LINK]], not ") + setting;
        return false;
    }
    // A bare "bt" and "bt:" both leave rest empty, which means a module without a remote side.
    const char *rest = setting[2] == ':' ? setting + 3 : "";
    g_bt.usePty = false;
    g_bt.hasRemote = false;
    if (*rest) {
        if (strncmp(rest, "pty", 3) != 0 || (rest[3] != '\0' && rest[3] != ':')) {
            *error = std::string("--telemetry bt takes bt[:pty[:LINK]], not ") + setting;
            return false;
        }
        const char *link = rest[3] == ':' ? rest + 4 : "";
        // A pseudo-terminal that is already open is kept, so a repeated option does not open a
        // second one.
        if (g_bt.pty.master < 0 &&
            !host_pty_open(&g_bt.pty, "telemetry port (Bluetooth remote side)", link,
                           "telemetry-fd", error)) {
            return false;
        }
        g_bt.usePty = true;
        g_bt.remote = {nullptr, pty_paired, pty_to_remote};
        g_bt.hasRemote = true;
    }
    g_bt.persist = true;
    // Makes the next boot read the file; the option itself does not touch the module's rate or
    // name.
    g_bt.stateLoaded = false;
    board_add_boot_hook(load_state);
    connect_usart();
    return true;
}

// Replaces the entire state, including the command history, so one test does not see another's.
// Turning persist off keeps the stored module file out of it.
void bt_board_attach(const BtRemote *remote, uint32_t baud, const char *name) {
    g_bt.baud = baud;
    g_bt.name = name ? name : "";
    g_bt.persist = false;
    g_bt.usePty = false;
    g_bt.hasRemote = remote != nullptr;
    g_bt.remote = remote ? *remote : BtRemote{};
    g_bt.command.clear();
    g_bt.commandNoise = false;
    g_bt.commands.clear();
    g_bt.quietEvent = 0;
    g_bt.rateEvent = 0;
    g_bt.pendingBaud = 0;
    connect_usart();
}

void bt_board_set_remote(const BtRemote *remote) {
    g_bt.usePty = false;
    g_bt.hasRemote = remote != nullptr;
    g_bt.remote = remote ? *remote : BtRemote{};
}

void bt_board_load_state(void) {
    g_bt.stateLoaded = false;
    load_state(0);
}

void bt_board_from_remote(const uint8_t *data, size_t length) {
    // Bytes towards the unit need matching rates just as those from it do; otherwise the whole
    // block is dropped.
    if (!paired() || !rate_matches(usart_board_baud(USART_BOARD_TELEMETRY))) {
        return;
    }
    usart_board_to_unit(USART_BOARD_TELEMETRY, data, length);
}

uint32_t bt_board_module_baud(void) {
    return g_bt.baud;
}

std::string bt_board_module_name(void) {
    return g_bt.name;
}

std::vector<std::string> bt_board_commands(void) {
    return g_bt.commands;
}

void bt_board_register(void) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option_value(
        "--telemetry",
        {"bt[:pty[:LINK]]",
         "the Bluetooth module; with pty, its paired side is a pseudo-terminal, linked at LINK "
         "(README: To a host program over Bluetooth)",
         bt_board_set_telemetry});
}
