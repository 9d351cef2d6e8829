/*
 * Joins the simulated CAN bus to the controller chip on the SPI bus, the engine control unit, a
 * replayed log, a log file and a Linux CAN interface. Options fill in the Board state while the
 * command line is read; at boot, can_board_arm connects the chip, opens the log and starts the
 * replay and the bridge. From then on frames reach the bus through its senders, and log_frame, as
 * an observer, writes them out and forwards them. Bridge input arrives on a thread of its own,
 * which hands frames over through a locked list that a kernel poller empties onto the bus.
 */
#include "can_board.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include "board_core.h"
#include "board_options.h"
#include "kernel_host.h"
#include "scenario.h"
#include "spi_board.h"

namespace {

const uint32_t kDefaultBaud = 500000;
// The CAN log's clock: unit time from 2026-06-01T10:00:00 UTC, the drive
// simulator's default start, so its stamps read as a real log's and the
// tools that take them for wall-clock times are content.
const uint64_t kLogEpochUs = 1780308000ull * 1000000ull;
// The controller's chip select on the SPI bus, and the fastest serial clock it
// takes.
const int kCanChipSelect = 1;
const uint32_t kMaxSpiHz = 10000000;
// Bad lines of a replayed log named one by one; the rest are counted.
const int kMaxBadLinesShown = 10;

// atUs counts from the first frame of the log, and the list is kept in non-decreasing order of it,
// which replay_next depends on.
struct ReplayFrame {
    uint64_t atUs;
    CanFrame frame;
};

// The bus is declared before the ecu and the sender because they take its address, and members are
// built in order of declaration.
struct Board {
    CanBus bus{can_kernel_clock(), kDefaultBaud};
    mcp2515::Chip chip;
    CanEcu ecu{&bus};
    CanSender outside{&bus};  // scenario frames and the replay
    std::vector<ReplayFrame> replay;
    size_t nextReplay = 0;
    // The option just records the path; the file is opened in can_board_arm.
    std::string logPath;
    FILE *log = nullptr;
    // The interface name written in log lines; open_bridge replaces it with the name of the
    // bridged interface.
    std::string iface = "can0";
    // The bridge to a Linux CAN interface.
    int socket = -1;
    // Sends the frames that come from the interface, and by being a sender of its own lets
    // log_frame recognise them.
    std::unique_ptr<CanSender> bridge;
    // Guards bridgeIn, which the reader thread fills and the poller empties.
    std::mutex bridgeLock;
    std::vector<CanFrame> bridgeIn;
    // Set at the first arming, so that later boots do not add the hooks and the bus observer
    // again.
    bool armed = false;
    bool spiUsable = false;  // the master drives this transaction as the chip needs
};

// Built on first use, so can_kernel_clock is called then and not during static initialisation.
Board &board() {
    static Board b;
    return b;
}

// Clearing the pointer makes a second call harmless; both can_board_reset and the exit handler
// come here.
void close_log() {
    if (board().log != nullptr) {
        fclose(board().log);
        board().log = nullptr;
    }
}

void log_frame(const CanFrame &frame, uint64_t atUs, const CanNode *sender) {
    Board &b = board();
    if (b.log != nullptr) {
        fprintf(b.log, "%s\n", candump_line(kLogEpochUs + atUs, b.iface, frame).c_str());
    }
    // Without the sender test, a frame read from the interface would be written straight back to
    // it.
    if (b.socket >= 0 && sender != b.bridge.get()) {
        struct can_frame out;
        memset(&out, 0, sizeof out);
        out.can_id = frame.id | (frame.extended ? CAN_EFF_FLAG : 0) |
                     (frame.remote ? CAN_RTR_FLAG : 0);
        // A remote frame states a length without carrying data, so its own dlc is passed on,
        // capped at 8; a data frame gives the number of bytes copied below.
        out.can_dlc = frame.remote ? (uint8_t)(frame.dlc > 8 ? 8 : frame.dlc)
                                   : (uint8_t)frame.bytes();
        memcpy(out.data, frame.data, (size_t)frame.bytes());
        if (write(b.socket, &out, sizeof out) < 0) {
            // A full queue on the interface drops the frame, as a busy bus would.
        }
    }
}

// The chip answers in SPI modes 0,0 and 1,1 with 8-bit transfers up to 10 MHz;
// driven otherwise it reads garbage and answers nothing useful.
void spi_select(void *) {
    const SpiBoardCsSettings s = spi_board_cs_settings(kCanChipSelect);
    const uint32_t hz = spi_board_clock_hz(kCanChipSelect);
    // ncpha is the inverse of the clock phase, so the two supported modes are those where the bits
    // differ: mode 0,0 has cpol 0 and ncpha 1, mode 1,1 has cpol 1 and ncpha 0. The result is kept
    // for the whole transaction, so select, exchange and deselect agree.
    board().spiUsable = s.configured && s.bitsPerTransfer == 8 && hz > 0 && hz <= kMaxSpiHz &&
                        s.cpol != s.ncpha;
    if (board().spiUsable) {
        board().chip.select();
    }
}

uint8_t spi_exchange(void *, uint8_t out) {
    // An unusable transaction does not reach the chip, and the master reads all ones.
    return board().spiUsable ? board().chip.exchange(out) : 0xFF;
}

void spi_deselect(void *) {
    if (board().spiUsable) {
        board().chip.deselect();
    }
}

// Keeps a single timer pending, for the next frame's time; its callback sends all frames with that
// stamp and then sets the following one. Stamps of 0, 0 and 500 us make two timers, the first
// sending two frames. At the end of the list no timer is set.
void replay_next(void) {
    Board &b = board();
    if (b.nextReplay >= b.replay.size()) {
        return;
    }
    const uint64_t at = b.replay[b.nextReplay].atUs;
    b.bus.clock()->at(at, []() {
        Board &bb = board();
        const uint64_t now = bb.replay[bb.nextReplay].atUs;
        // The index moves on inside the loop, so replay_next then finds the first frame with a
        // later stamp.
        while (bb.nextReplay < bb.replay.size() && bb.replay[bb.nextReplay].atUs == now) {
            bb.outside.send(bb.replay[bb.nextReplay++].frame);
        }
        replay_next();
    });
}

// Runs on its own thread and leaves the bus alone: frames are queued under the lock for
// bridge_poll. A read error or a short read ends the thread.
void bridge_reader(int fd) {
    for (;;) {
        struct can_frame in;
        const ssize_t n = read(fd, &in, sizeof in);
        // A signal that interrupts the read is no reason to end the bridge.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != (ssize_t)sizeof in) {
            return;
        }
        CanFrame f;
        f.extended = in.can_id & CAN_EFF_FLAG;
        f.remote = in.can_id & CAN_RTR_FLAG;
        // The flag bits share the word with the identifier, so they are masked off, leaving 29
        // bits for an extended frame and 11 for a standard one.
        f.id = in.can_id & (f.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
        f.dlc = in.can_dlc > 8 ? 8 : in.can_dlc;
        memcpy(f.data, in.data, (size_t)f.bytes());
        {
            std::lock_guard<std::mutex> hold(board().bridgeLock);
            board().bridgeIn.push_back(f);
        }
        // Wakes the kernel so that the poller picks the frame up without waiting for some other
        // event.
        kernel_host_wake();
    }
}

// The list is swapped out under the lock and sent after it is released, so the reader thread is
// held up just for the swap.
void bridge_poll(void *, int) {
    Board &b = board();
    std::vector<CanFrame> frames;
    {
        std::lock_guard<std::mutex> hold(b.bridgeLock);
        frames.swap(b.bridgeIn);
    }
    for (const CanFrame &f : frames) {
        b.bridge->send(f);
    }
}

// Each failure after the socket is open closes it again, and the board state is set only after
// bind has succeeded, so an error leaves no half-open bridge.
bool open_bridge(const std::string &iface, std::string *error) {
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) {
        *error = "--can socketcan: cannot open a CAN socket: " + std::string(strerror(errno));
        return false;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // A name as long as the field is refused too, since the zeroed structure must keep one byte
    // for the terminator.
    if (iface.empty() || iface.size() >= sizeof ifr.ifr_name) {
        close(fd);
        *error = "--can socketcan:IFACE needs an interface name";
        return false;
    }
    memcpy(ifr.ifr_name, iface.c_str(), iface.size());
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
        close(fd);
        *error = "--can socketcan: no CAN interface " + iface;
        return false;
    }
    struct sockaddr_can addr;
    memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) < 0) {
        close(fd);
        *error = "--can socketcan: cannot bind to " + iface + ": " + strerror(errno);
        return false;
    }
    board().socket = fd;
    board().iface = iface;
    return true;
}

}  // namespace

bool can_board_set_baud(const char *setting, std::string *error) {
    char *end = nullptr;
    const long rate = strtol(setting, &end, 10);
    // Text after the number is refused, so "500k" is an error and not 500.
    if (end == setting || *end != '\0' || rate < 10000 || rate > 1000000) {
        *error = std::string("--can-baud takes a bit rate from 10000 to 1000000, not ") + setting;
        return false;
    }
    board().bus.set_bit_rate((uint32_t)rate);
    return true;
}

// A log is read completely before it replaces the frames of an earlier --can, so a refused file
// leaves those in place.
bool can_board_set_source(const char *setting, std::string *error) {
    const std::string text = setting;
    if (text.compare(0, 10, "socketcan:") == 0) {
        return open_bridge(text.substr(10), error);
    }
    std::ifstream in(text);
    if (!in) {
        *error = "--can: cannot read " + text;
        return false;
    }
    std::vector<ReplayFrame> frames;
    std::string line;
    int number = 0, bad = 0, fd = 0, xl = 0, errors = 0;
    uint64_t first = 0;
    while (std::getline(in, line)) {
        number++;
        // Accepts logs with CR LF line ends, whose CR getline leaves on the line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') {
            continue;
        }
        ReplayFrame r;
        std::string iface, why;
        switch (candump_read_line(line, &r.atUs, &iface, &r.frame, &why)) {
            case CanTextKind::Frame:
                break;
            case CanTextKind::FdFrame:
                fd++;
                continue;
            case CanTextKind::XlFrame:
                xl++;
                continue;
            case CanTextKind::ErrorFrame:
                errors++;
                continue;
            case CanTextKind::Bad:
                // A line cut by the end of a recording, or one written by hand:
                // skipped, as the utilities skip it, and said.
                if (++bad <= kMaxBadLinesShown) {
                    fprintf(stderr, "twp: %s:%d: %s; line skipped\n", text.c_str(), number,
                            why.c_str());
                }
                continue;
        }
        // The first frame that is accepted sets time zero; skipped lines do not count, even if
        // they carry an earlier stamp.
        if (frames.empty()) {
            first = r.atUs;
        }
        // Both corrections keep time from running backwards: a stamp before the first becomes 0
        // instead of wrapping round, and one below its predecessor is raised to it. Stamps of
        // 10.0, 10.5 and 10.2 s become 0, 500000 and 500000 us.
        r.atUs = r.atUs < first ? 0 : r.atUs - first;
        if (!frames.empty() && r.atUs < frames.back().atUs) {
            r.atUs = frames.back().atUs;
        }
        frames.push_back(r);
    }
    if (bad > kMaxBadLinesShown) {
        fprintf(stderr, "twp: %s: %d more lines skipped that are not candump lines\n",
                text.c_str(), bad - kMaxBadLinesShown);
    }
    if (fd + xl > 0) {
        fprintf(stderr,
                "twp: %s: %d CAN FD and %d CAN XL frames not replayed: the unit's controller "
                "speaks classic CAN only\n",
                text.c_str(), fd, xl);
    }
    (void)errors;  // error frames are the logging controller's reports, not traffic
    // Fails only when there were bad lines and none of a known kind. An empty file, or one with
    // nothing but CAN FD frames, is accepted and replays nothing.
    if (frames.empty() && bad > 0 && fd + xl + errors == 0) {
        *error = "--can: " + text + " holds no candump line";
        return false;
    }
    board().replay = std::move(frames);
    return true;
}

bool can_board_set_log(const char *path, std::string *error) {
    if (path == nullptr || *path == '\0') {
        *error = "--can-log needs a file";
        return false;
    }
    board().logPath = path;
    return true;
}

bool can_board_set_obd(const char *settings, std::string *error) {
    return board().ecu.apply(settings, error);
}

void can_board_set_vehicle(CanVehicleFn vehicle) {
    board().ecu.set_vehicle(std::move(vehicle));
}

namespace {

// Every boot of the unit finds the bus idle and the controller at power-on.
void power_on(uint64_t) {
    Board &b = board();
    b.bus.reset();
    b.chip.reset();
    b.ecu.clear();
    b.outside.clear();
}

}  // namespace

// Called at each boot. The chip is connected and the replay positioned every time, while hooks,
// log file and bridge are set up behind guards so that a second boot does not double them.
void can_board_arm(uint64_t startUs) {
    Board &b = board();
    b.chip.connect(&b.bus);
    const SpiChip chip = {nullptr, spi_select, spi_exchange, spi_deselect};
    spi_board_attach(kCanChipSelect, &chip);
    if (!b.armed) {
        b.armed = true;
        board_add_boot_hook(power_on);
        b.bus.add_observer(log_frame);
        board_add_stop_hook([]() {
            if (board().log != nullptr) {
                fflush(board().log);
            }
        });
    }
    if (!b.logPath.empty() && b.log == nullptr) {
        // A reset of the unit carries on with the same file.
        const bool append = board_reset_cause() != BOARD_RESET_POWER_ON;
        b.log = fopen(b.logPath.c_str(), append ? "a" : "w");
        // The run goes on without a log: b.log stays null, and log_frame then skips the writing.
        if (b.log == nullptr) {
            fprintf(stderr, "twp: cannot write the CAN log %s: %s\n", b.logPath.c_str(),
                    strerror(errno));
        }
        atexit(close_log);
    }
    // A boot that starts later in unit time joins the replay there: with startUs at 2000000,
    // frames at 0 and 1.5 s are passed over and one at 2 s is the first sent.
    b.nextReplay = 0;
    while (b.nextReplay < b.replay.size() && b.replay[b.nextReplay].atUs < startUs) {
        b.nextReplay++;
    }
    replay_next();
    // The sender is made before the poller is added, because bridge_poll uses it without a test.
    // The thread is detached since it spends its life blocked in read and nobody joins it.
    if (b.socket >= 0 && !b.bridge) {
        b.bridge = std::make_unique<CanSender>(&b.bus);
        kernel_host_add_poller(bridge_poll, nullptr);
        std::thread(bridge_reader, b.socket).detach();
    }
}

CanBus *can_board_bus(void) {
    return &board().bus;
}

mcp2515::Chip *can_board_chip(void) {
    return &board().chip;
}

CanEcu *can_board_ecu(void) {
    return &board().ecu;
}

// Returns bus, chip, engine control unit, replay and log to their starting state. An open bridge
// and the hooks already added stay, as does the armed flag that stands for them.
void can_board_reset(void) {
    Board &b = board();
    b.chip.reset();
    b.bus.reset();
    // Undoes an earlier --can-baud, so the caller must set any other rate again afterwards.
    b.bus.set_bit_rate(kDefaultBaud);
    b.ecu.reset();
    b.ecu.set_vehicle(nullptr);
    b.outside.clear();
    b.replay.clear();
    b.nextReplay = 0;
    close_log();
    b.logPath.clear();
}

void can_board_send(const CanFrame &frame) {
    board().outside.send(frame);
}

// ---- Options, scenario kinds and boot -------------------------------------------

namespace {

bool can_kind(const std::string &args, ScenarioAction *action, std::string *error) {
    CanFrame frame;
    // Parsed when the scenario is read, so a bad line is reported before the run; the action then
    // carries its own copy of the frame.
    if (!can_parse_frame_text(args, &frame)) {
        *error = "can takes ID#DATA (hexadecimal, as candump writes it)";
        return false;
    }
    *action = [frame]() { can_board_send(frame); };
    return true;
}

bool obd_kind(const std::string &args, ScenarioAction *action, std::string *error) {
    // Checked on a scratch unit, applied to the bus's when the time comes.
    CanClock *clock = can_kernel_clock();
    // The scratch bus and unit live just for this check, so settings that fail, or whose time has
    // not come, leave the real ones untouched.
    CanBus scratchBus(clock, 500000);
    CanEcu scratch(&scratchBus);
    if (!scratch.apply(args, error)) {
        return false;
    }
    *action = [args]() {
        // The same text has already passed the check above, so the message is not looked at.
        std::string ignored;
        can_board_set_obd(args.c_str(), &ignored);
    };
    return true;
}

// The engine control unit drives the vehicle that carries the unit.
bool vehicle_speed(uint64_t us, double *speedKmh, double *accelMps2) {
    const BoardVehicle *vehicle = board_vehicle();
    // Without a vehicle it answers false and leaves both outputs unwritten.
    return vehicle != nullptr && vehicle->speed(us, speedKmh, accelMps2);
}

void boot(uint64_t startUs) {
    can_board_set_vehicle(vehicle_speed);
    can_board_arm(startUs);
}

}  // namespace

void can_board_register(void) {
    // Guards against a second call, which would add the options, scenario kinds and boot hook
    // twice.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option(
        {"--can",
         "FILE|socketcan:IFACE",
         "the CAN bus's other nodes besides the engine control unit (README: CAN bus and "
         "OBD-II):",
         can_board_set_source,
         {{"FILE", "a candump log, replayed at its own pace"},
          {"socketcan:IFACE",
           "the bus bridged to a Linux CAN interface, for an adapter "
           "(meant for --clock realtime)"}}});
    board_add_option(
        {"--can-baud", "BPS", "the CAN bus's bit rate; 500000 by default", can_board_set_baud, {}});
    board_add_option({"--can-log",
                      "FILE",
                      "write every frame on the CAN bus, both directions, to FILE in candump "
                      "format",
                      can_board_set_log,
                      {}});
    board_add_option({"--obd",
                      "SETTINGS",
                      "the engine control unit on the bus: PID=VALUE, delay=MS, silent=PID, "
                      "answer=PID, ecu=on|off, comma-separated (README: CAN bus and OBD-II)",
                      can_board_set_obd,
                      {}});
    scenario_add_kind("can", SCENARIO_EVENT, can_kind);
    scenario_add_kind("obd", SCENARIO_STATE, obd_kind);
    // Arming is left to the boot, when the options have already supplied the log path, the replay
    // and the interface.
    board_add_boot_hook(boot);
}
