/*
 * Puts the bytes of one chosen source on the unit's GPS port: the drive simulator, a recording or
 * a receiver on a host device. gps_board_set_source prepares the source and must run before
 * gps_board_arm, which connects the far end and starts the flow. For the simulator and recordings,
 * send_cycle and schedule_next then keep each other going over the shared g_nextCycle, with one
 * kernel event booked at a time. A device has no cycles: its thread gathers bytes under a lock and
 * device_poll hands them to the port. The port settings noted by line_changed decide how module
 * bytes arrive, and a second drive, held in g_motion, answers questions about the car's movement.
 */
#include "gps_board.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "board_core.h"
#include "board_options.h"
#include "default_circuit.h"
#include "gps_replay.h"
#include "gps_sim.h"
#include "nmea_text.h"
#include "kernel_host.h"
#include "usart_board.h"

using namespace gpsboard;

namespace {

enum SourceKind { SOURCE_NONE, SOURCE_SIM, SOURCE_FILE, SOURCE_DEVICE };

SourceKind g_kind = SOURCE_NONE;
std::unique_ptr<GpsSim> g_sim;
NmeaReplay g_replay;
// Kept here as well as in g_replay, since loading a recording replaces g_replay with a fresh one
// that has both flags off.
bool g_loop = false;
bool g_verbatim = false;
std::string g_filePath;
std::string g_devicePath;
// Number of the cycle to send next; schedule_next books its time and send_cycle sends it and
// counts on.
uint64_t g_nextCycle = 0;

// The front end's step for the first set-up of the port, run once.
void (*g_firstSetup)(void) = nullptr;

// The host serial device, read by its own thread.
struct DeviceReader {
    // -1 while no device is open; device_from_unit and device_stop test for that.
    int fd = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex lock;
    // Bytes read but not yet handed to the port. The reader thread appends and device_poll empties
    // it, both under `lock`.
    std::string pending;
};
DeviceReader g_device;

// The vehicle's motion for the accelerometer, on a drive of its own so the
// sentences' drive is never moved back; one answer per 1 ms step of the drive
// (the drive moves on whole milliseconds, so every time inside a step gets the
// same answer).
struct MotionCache {
    // Left one step past the last answer's step: the acceleration is the
    // change of speed over that step.
    std::unique_ptr<SimMotion> motion;
    CircuitCursor cursor;
    // No real step has this number, so the first call computes an answer.
    uint64_t atStep = UINT64_MAX;
    double speed = 0, longitudinal = 0, lateral = 0, yawRate = 0;
};
MotionCache g_motion;

// Cycles -------------------------------------------------------------------

// The GPS port as the firmware set it last.
uint32_t g_lineBaud = kModuleBaud;
unsigned int g_lineBits = 8, g_lineParity = 0;

void schedule_next();

// The module's bytes, as the unit's receiver makes them out at its settings.
void to_unit(const std::string &bytes) {
    const std::string received =
        module_bytes_as_received(bytes, g_lineBaud, g_lineBits, g_lineParity);
    usart_board_to_unit(USART_BOARD_GPS, reinterpret_cast<const uint8_t *>(received.data()),
                        received.size());
}

// Runs as a kernel event at the cycle's time. It must send the cycle numbered g_nextCycle before
// counting on, because schedule_next books whatever number stands there.
void send_cycle(void *) {
    if (g_kind == SOURCE_SIM) {
        static char text[GpsSim::kCycleTextCapacity];
        const size_t length = g_sim->cycle_into(g_nextCycle, text, sizeof text);
        // With the port at the module's own settings the text goes straight from the buffer;
        // otherwise to_unit first turns it into what a receiver at the wrong settings would make
        // of it.
        if (module_line_matches(g_lineBaud, g_lineBits, g_lineParity)) {
            usart_board_to_unit(USART_BOARD_GPS, reinterpret_cast<const uint8_t *>(text), length);
        } else {
            to_unit(std::string(text, length));
        }
    } else if (g_kind == SOURCE_FILE) {
        uint64_t at;
        std::string bytes;
        if (g_replay.cycle(g_nextCycle, &at, &bytes)) {
            to_unit(bytes);
        }
    }
    // Without this step before schedule_next the same cycle would be booked again at the same
    // time.
    g_nextCycle++;
    schedule_next();
}

// Books one event for g_nextCycle. A recording that has run out and does not loop makes cycle()
// return false, so nothing is booked and the port falls silent; a device or no source books
// nothing either.
void schedule_next() {
    if (g_kind == SOURCE_SIM) {
        kernel_host_schedule(g_sim->cycle_time_us(g_nextCycle), send_cycle, nullptr);
    } else if (g_kind == SOURCE_FILE) {
        uint64_t at;
        if (g_replay.cycle(g_nextCycle, &at, nullptr)) {
            kernel_host_schedule(at, send_cycle, nullptr);
        }
    }
}

// The device -----------------------------------------------------------------

void device_thread() {
    uint8_t buffer[512];
    while (!g_device.stop.load()) {
        struct pollfd p = {g_device.fd, POLLIN, 0};
        // The 100 ms limit bounds how long device_stop waits in join: on a quiet line the loop
        // comes back to the stop flag at least that often.
        const int r = ::poll(&p, 1, 100);
        // A timeout and a failed poll are treated alike: look at the stop flag, then wait again.
        if (r <= 0) {
            continue;
        }
        const ssize_t n = read(g_device.fd, buffer, sizeof buffer);
        if (n > 0) {
            {
                std::lock_guard<std::mutex> hold(g_device.lock);
                g_device.pending.append(reinterpret_cast<char *>(buffer), size_t(n));
            }
            // Called after the bytes are in `pending` and the lock is released, so a poll that
            // follows finds them and need not wait for this thread.
            kernel_host_wake();
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The receiver went away (unplugged): the line falls silent.
            return;
        }
    }
}

// What the unit sends to the module goes to the receiver as it is.
void device_from_unit(void *, uint8_t byte) {
    // Each byte is its own write, and the result is dropped.
    if (g_device.fd >= 0) {
        ssize_t n = write(g_device.fd, &byte, 1);
        (void)n;
    }
}

// Swapping takes all waiting bytes at once and leaves `pending` empty, so the lock is released
// before the port is called and the reader is not held up meanwhile.
void device_poll(void *, int) {
    std::string bytes;
    {
        std::lock_guard<std::mutex> hold(g_device.lock);
        bytes.swap(g_device.pending);
    }
    if (!bytes.empty()) {
        // A real receiver's line is the host device's: passed on as it comes.
        usart_board_to_unit(USART_BOARD_GPS, reinterpret_cast<const uint8_t *>(bytes.data()),
                            bytes.size());
    }
}

// The order matters: raise the flag, join, then close. Closing first would leave the thread
// polling a descriptor that is gone or already reused by another open. A second call does nothing,
// as the thread is no longer joinable and fd is -1.
void device_stop() {
    g_device.stop = true;
    if (g_device.thread.joinable()) {
        g_device.thread.join();
    }
    if (g_device.fd >= 0) {
        close(g_device.fd);
        g_device.fd = -1;
    }
}

bool device_open(std::string *error) {
    // O_NONBLOCK keeps open from waiting for a carrier signal and read from blocking; O_NOCTTY
    // keeps the device from becoming the process's controlling terminal.
    const int fd = open(g_devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open GPS device " + g_devicePath + ": " + strerror(errno);
        return false;
    }
    struct termios tio;
    // A character device that is not a terminal fails here and is used with its settings
    // untouched.
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B38400);
        cfsetospeed(&tio, B38400);
        // One stop bit, no parity, 8 data bits and no RTS/CTS handshake; CLOCAL ignores the modem
        // lines and CREAD turns the receiver on.
        tio.c_cflag &= ~(CSTOPB | PARENB | CSIZE | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &tio);
    }
    g_device.fd = fd;
    return true;
}

void line_changed(void *, uint32_t baud, unsigned int bits, unsigned int parity, unsigned int) {
    g_lineBaud = baud;
    g_lineBits = bits;
    g_lineParity = parity;
    // The pointer is cleared before the call, so the step cannot run a second time even if it
    // leads to another change of the line settings.
    if (g_firstSetup != nullptr) {
        void (*step)(void) = g_firstSetup;
        g_firstSetup = nullptr;
        step();
    }
}

}  // namespace

// Answers from the cache while unitUs stays in the same step; otherwise moves the drive to that
// step, notes speed and corner, then takes one step more to find the acceleration.
bool gps_board_motion(uint64_t unitUs, double *longitudinal, double *lateral, double *yawRate,
                      uint64_t *sameUntilUs) {
    if (g_kind != SOURCE_SIM || !g_sim) {
        return false;
    }
    MotionCache &m = g_motion;
    // Built on first use from the simulator's own options, so both drives follow the same course.
    if (!m.motion) {
        m.motion = std::make_unique<SimMotion>(g_sim->options());
    }
    // Whole-number division names the step: with steps of 1000 us, 5000 to 5999 all give step 5.
    if (unitUs / SimMotion::kStepUs != m.atStep) {
        m.motion->advance_to(unitUs);
        const double v = m.motion->speed();
        // Speed and corner must be read before step(), which moves the drive on to the next
        // millisecond.
        const bool turning = m.cursor.in_corner(m.motion->distance());
        m.motion->step();
        // Change of speed over 1 ms: from 20.000 to 20.003 m/s gives 3 m/s^2.
        m.longitudinal = (m.motion->speed() - v) / 0.001;
        m.speed = v;
        // At 20 m/s in a corner of 50 m radius this is 400 / 50 = 8 m/s^2, and the yaw rate below
        // is 20 / 50 = 0.4 rad/s, or 22.9 degrees per second. Both are zero on the straights.
        m.lateral = turning ? v * v / kCircuitCornerRadius : 0.0;
        m.yawRate = turning ? v / kCircuitCornerRadius * 180.0 / 3.14159265358979323846 : 0.0;
        m.atStep = unitUs / SimMotion::kStepUs;
    }
    *longitudinal = m.longitudinal;
    *lateral = m.lateral;
    *yawRate = m.yawRate;
    // For step 5 this is 6000 us, the first time that needs a new answer.
    if (sameUntilUs != nullptr) {
        *sameUntilUs = (m.atStep + 1) * SimMotion::kStepUs;
    }
    return true;
}

// Tries the fixed words first, then takes the setting as a path. g_kind changes only once the new
// source is ready, so a setting that fails leaves the kind as it was.
bool gps_board_set_source(const char *setting, std::string *error) {
    if (strcmp(setting, "none") == 0) {
        g_kind = SOURCE_NONE;
        return true;
    }
    if (strcmp(setting, "sim") == 0 || strncmp(setting, "sim:", 4) == 0) {
        GpsSimOptions options;
        if (!gpssim_parse(setting, &options, error)) {
            *error = "--gps: " + *error;
            return false;
        }
        g_sim = std::make_unique<GpsSim>(options);
        // The cached drive and its answers belong to the former simulator's options, so they are
        // dropped with it.
        g_motion = MotionCache{};
        g_kind = SOURCE_SIM;
        // Metres travelled between two fixes: 200 km/h is 55.6 m/s, so 55.6 m at 1 Hz, which
        // brings the note, but 5.6 m at 10 Hz, which does not.
        const double perFix = options.speedKmh / 3.6 / options.rateHz;
        if (perFix > 2 * gpssim_target_radius_m(0.0001)) {
            fprintf(stderr,
                    "twp: note: at %.0f km/h and %d Hz the car moves %.1f m between fixes, more "
                    "than the 22 m across the lap timer's target with the factory radius; laps "
                    "may go uncounted\n",
                    options.speedKmh, options.rateHz, perFix);
        }
        return true;
    }
    // stat follows symbolic links, so a link to a serial device is taken as the device.
    struct stat st;
    if (stat(setting, &st) != 0) {
        *error = std::string("--gps takes sim[:OPTIONS], a file or a serial device; cannot find ") +
                 setting;
        return false;
    }
    if (S_ISCHR(st.st_mode)) {
        // Ends the reader and closes the descriptor of a device chosen earlier, before device_open
        // overwrites g_device.fd.
        device_stop();
        g_devicePath = setting;
        if (!device_open(error)) {
            *error = "--gps: " + *error;
            return false;
        }
        g_kind = SOURCE_DEVICE;
        return true;
    }
    // Loaded into a local object, so a file that fails to load leaves the earlier recording in
    // g_replay intact.
    NmeaReplay replay;
    if (!replay.load_file(setting, error)) {
        *error = "--gps: " + *error;
        return false;
    }
    g_replay = std::move(replay);
    g_replay.set_loop(g_loop);
    g_replay.set_verbatim(g_verbatim);
    g_filePath = setting;
    g_kind = SOURCE_FILE;
    return true;
}

bool gps_board_set_loop(std::string *) {
    // The flag serves a recording loaded later, the call below one already loaded; that is why the
    // options work in either order.
    g_loop = true;
    g_replay.set_loop(true);
    return true;
}

bool gps_board_set_verbatim(std::string *) {
    g_verbatim = true;
    g_replay.set_verbatim(true);
    return true;
}

void gps_board_arm(uint64_t startUs) {
    // line_changed is attached whatever the source, so the first set-up step also runs when the
    // port is silent.
    UsartFarEnd end = {nullptr, nullptr, nullptr, line_changed};
    if (g_kind == SOURCE_DEVICE) {
        // A later boot finds the thread still joinable and starts no second one; the stop hook is
        // likewise added only along with a new thread.
        if (g_device.fd >= 0 && !g_device.thread.joinable()) {
            g_device.stop = false;
            g_device.thread = std::thread(device_thread);
            board_add_stop_hook(device_stop);
        }
        end.poll = device_poll;
        end.from_unit = device_from_unit;
    }
    usart_board_connect(USART_BOARD_GPS, &end);
    if (g_kind == SOURCE_SIM) {
        // Cycle 0 would be due at power-on, before the port is set up.
        g_nextCycle = g_sim->first_cycle_at(startUs);
        if (g_nextCycle == 0) {
            g_nextCycle = 1;
        }
        schedule_next();
    } else if (g_kind == SOURCE_FILE) {
        // Only a start at unit time 0 prints this, so a later reset does not repeat it.
        if (g_verbatim && startUs == 0) {
            const std::string problem = g_replay.verbatim_problem();
            if (!problem.empty()) {
                fprintf(stderr,
                        "twp: the GPS recording %s gives the unit no fix as it stands: %s "
                        "(without --gps-verbatim it is sent as the unit's own module would "
                        "send it)\n",
                        g_filePath.c_str(), problem.c_str());
            }
        }
        // When the recording is already over and does not loop, this gives a number past the last
        // cycle and schedule_next books nothing.
        g_nextCycle = g_replay.first_cycle_at(startUs);
        schedule_next();
    }
}

void gps_board_on_first_setup(void (*step)(void)) {
    g_firstSetup = step;
}

bool gps_board_vehicle(uint64_t us, double *speedKmh, double *accelMps2) {
    double lateral = 0, yawRate = 0;
    // This call also brings g_motion.speed up to date for the same time, so it must come before
    // the speed is read. 20 m/s becomes 72 km/h.
    if (!gps_board_motion(us, accelMps2, &lateral, &yawRate)) {
        return false;
    }
    *speedKmh = g_motion.speed * 3.6;
    return true;
}

// ---- Options, boot and the vehicle ----------------------------------------------

namespace {

// The drive simulator's car carries the unit (--gps sim); other sources give no
// vehicle.
const BoardVehicle kSimVehicle = {gps_board_motion, gps_board_vehicle};

bool loop_option(const char *, std::string *error) {
    return gps_board_set_loop(error);
}

bool verbatim_option(const char *, std::string *error) {
    return gps_board_set_verbatim(error);
}

}  // namespace

void gps_board_register(void) {
    // A second round would add another boot hook, and arming twice would start two chains of
    // cycles over the one g_nextCycle.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option(
        {"--gps",
         "none|sim[:OPTIONS]|FILE|DEVICE",
         "what sits at the far end of the GPS port (README: Lap timing out of the box):",
         gps_board_set_source,
         {{"none", "nothing: the port stays silent (the default)"},
          {"sim[:OPTIONS]",
           "the drive simulator, lapping the bundled circuit; OPTIONS are "
           "KEY=VALUE pairs, comma-separated: laps, speed, corner, accel, "
           "brake, grid, go, fix, rate, start, noise, dropout, seed, sats, "
           "alt, end"},
          {"FILE", "an NMEA recording, replayed at the pace of its own times"},
          {"DEVICE", "a receiver on a serial device, at 38400 baud"}}});
    board_add_option({"--gps-loop",
                      "",
                      "replay the --gps recording again from the start when it ends",
                      loop_option,
                      {}});
    board_add_option({"--gps-verbatim",
                      "",
                      "send the --gps recording's sentences as they stand, not as the unit's "
                      "own GPS module would send them",
                      verbatim_option,
                      {}});
    board_add_boot_hook(gps_board_arm);
    board_set_vehicle(&kSimVehicle);
}
