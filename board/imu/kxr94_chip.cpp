// The accelerometer chip model. Design: a small state machine per transaction
// (select starts it): the first byte is the command; a control write takes the
// next byte as the register value; a conversion latches the 12-bit count of its
// channel at the command byte and shifts it out over the next two bytes (high 8
// bits, then the low 4 bits in the top of the byte). Deselect ends the
// transaction. Invariants: counts stay within 0..4095; bytes after the result
// and bytes of an unknown command read 0; a transaction refused for its bus
// settings reads 0xFF throughout.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <random>
#include <sstream>

#include "board_core.h"
#include "board_lock.h"
#include "board_options.h"
#include "imu_board.h"
#include "kernel_host.h"
#include "scenario.h"
#include "spi_board.h"
#include "spi_device.h"

namespace {

// With these scales 1 g reads 2048 + 819 = 2867 counts, and 10 degrees per second reads 1862 +
// 46.9 = 1908.9, rounded to 1909.
const double kCountsPerG = 819.0;
const double kCountsPerDps = 4.69;
const double kZeroG = 2048.0;
const double kZeroYaw = 1862.0;
const double kStandardGravity = 9.80665;
const uint32_t kMaxClockHz = 1100000;
const uint8_t kCmdWriteControl = 0x04;
const uint8_t kControlEnable = 0x04;

// A conversion runs COMMAND, HIGH, LOW, DONE and a control write COMMAND, CONTROL, DONE. DONE is
// also the idle state between transactions.
enum Phase { PHASE_COMMAND, PHASE_CONTROL, PHASE_HIGH, PHASE_LOW, PHASE_DONE, PHASE_REFUSED };

// The whole state of the chip, in one instance guarded by g_lock. The static helpers below expect
// their caller to hold that lock.
struct Chip {
    Phase phase = PHASE_DONE;
    // Held from the command byte on, so both result bytes come from the same conversion even if
    // the values change in between.
    uint16_t latched = 0;
    uint8_t control = 0;
    // Indexed by channel: X, Y and Z in g, then yaw in degrees per second.
    double values[4] = {0, 0, 1, 0};
    imu_board_motion_fn motion = nullptr;
    double gSigma = 0, dpsSigma = 0;
    std::mt19937 random{20260601u};
    uint32_t conversions = 0, refused = 0;
    // The motion source's last answer, the same from motionFromUs until
    // motionUntilUs (empty when motionUntilUs <= motionFromUs).
    ImuBoardMotion motionSeen = {};
    uint64_t motionFromUs = 0, motionUntilUs = 0;
    // Whether the bus settings fit the chip, as of a count of settings changes.
    bool settingsFit = false;
    // Forces the first look at the bus settings, since settingsSeen starts at 0 and could equal
    // the real count of changes.
    bool settingsKnown = false;
    uint32_t settingsSeen = 0;
};

BoardSpinLock g_lock;  // see board_lock.h
Chip g_chip;

// Equal bounds make an empty interval, so the next motion_now asks the source again.
void forget_motion(void) {
    g_chip.motionFromUs = g_chip.motionUntilUs = 0;
}

// The motion at `now`: the source's last answer while it holds, else asked
// anew; null without a source or when it has none.
const ImuBoardMotion *motion_now(uint64_t now) {
    // The lower bound matters when unit time goes back: an answer obtained at a later time must
    // not serve an earlier one.
    if (now >= g_chip.motionFromUs && now < g_chip.motionUntilUs) {
        return &g_chip.motionSeen;
    }
    // Cleared before asking, so that a source that has no motion leaves no old interval behind.
    forget_motion();
    ImuBoardMotion m = {};
    if (!g_chip.motion || !g_chip.motion(now, &m)) {
        return nullptr;
    }
    g_chip.motionSeen = m;
    // Without a later sameUntilUs the answer serves this call alone, and the interval stays empty.
    if (m.sameUntilUs > now) {
        g_chip.motionFromUs = now;
        g_chip.motionUntilUs = m.sameUntilUs;
    }
    return &g_chip.motionSeen;
}

// Adds the vehicle's motion to the set value of a channel. Accelerations are divided by standard
// gravity because the channels count in g: 4 m/s^2 forward adds 0.408 g to X, which moves the
// count from 2048 to 2382. The yaw rate is already in the channel's unit.
double physical(int channel) {
    double value = g_chip.values[channel];
    // The car's motion moves the forward and lateral axes and the yaw rate; the
    // vertical axis reads its set value alone, without asking the motion source.
    if (channel == 2) {
        return value;
    }
    const ImuBoardMotion *m = motion_now(kernel_host_now_us());
    if (m != nullptr) {
        if (channel == 0) {
            value += m->longitudinal / kStandardGravity;
        } else if (channel == 1) {
            value += m->lateral / kStandardGravity;
        } else if (channel == 3) {
            value += m->yawRate;
        }
    }
    return value;
}

int count_of(int channel, double value) {
    const double counts =
        channel == 3 ? kZeroYaw + kCountsPerDps * value : kZeroG + kCountsPerG * value;
    // Written as a negation so that NaN also gives 0, as zero and negative counts do; converting
    // NaN to int would be undefined.
    if (!(counts > 0)) {
        return 0;
    }
    // Limiting before the cast keeps the conversion to int within range: 3 g would be 4505 counts
    // and reads 4095.
    if (counts >= 4095) {
        return 4095;
    }
    // Rounded half away from zero, as lround does: the fraction of a positive
    // double below 2^52 is exact.
    const int whole = int(counts);
    // For 1908.9 the whole part is 1908 and the fraction 0.9, which gives 1909.
    return counts - whole >= 0.5 ? whole + 1 : whole;
}

// What a conversion on the bus does beyond imu_board_count: it draws noise, in physical units
// before scaling and limiting, and it is counted.
int convert(int channel) {
    double value = physical(channel);
    const double sigma = channel == 3 ? g_chip.dpsSigma : g_chip.gSigma;
    // A normal distribution needs a positive deviation. Without noise the generator does not
    // advance.
    if (sigma > 0) {
        // Built anew for each conversion, so the noise sequence depends on g_chip.random alone and
        // reseeding that restarts it.
        std::normal_distribution<double> noise(0.0, sigma);
        value += noise(g_chip.random);
    }
    g_chip.conversions++;
    return count_of(channel, value);
}

bool bus_settings_fit(void) {
    // The count is read before the settings: a change that comes in between leaves an old count in
    // settingsSeen, and the next select looks again.
    const uint32_t changes = spi_board_settings_changes();
    if (!g_chip.settingsKnown || changes != g_chip.settingsSeen) {
        const SpiBoardCsSettings s = spi_board_cs_settings(SPI_CS_IMU);
        g_chip.settingsFit = s.configured && s.cpol == 1 && s.ncpha == 0 &&
                             s.bitsPerTransfer == 8 &&
                             spi_board_clock_hz(SPI_CS_IMU) <= kMaxClockHz;
        g_chip.settingsSeen = changes;
        g_chip.settingsKnown = true;
    }
    return g_chip.settingsFit;
}

void chip_select(void *) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    if (bus_settings_fit()) {
        g_chip.phase = PHASE_COMMAND;
    } else {
        g_chip.phase = PHASE_REFUSED;
        // Counted here, once per refused transaction, however many bytes follow.
        g_chip.refused++;
    }
}

uint8_t chip_exchange(void *, uint8_t out) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    switch (g_chip.phase) {
        case PHASE_REFUSED:
            return 0xFF;
        case PHASE_COMMAND: {
            // The default for a command that is not known, such as 0x03: the following bytes read
            // 0 until the next select. Known commands replace it below.
            g_chip.phase = PHASE_DONE;
            int channel = -1;
            if (out == kCmdWriteControl) {
                g_chip.phase = PHASE_CONTROL;
            } else if (out <= 2) {
                // Commands 0 to 2 are the channel numbers themselves; the auxiliary input's
                // command 0x07 needs mapping to channel 3.
                channel = out;
            } else if (out == 0x07) {
                channel = 3;
            }
            if (channel >= 0) {
                // While the enable bit is clear, nothing is converted: the result is 0, no noise
                // is drawn and the conversion count stays.
                g_chip.latched =
                    (g_chip.control & kControlEnable) ? uint16_t(convert(channel)) : 0;
                g_chip.phase = PHASE_HIGH;
            }
            // The byte that goes back while the command comes in carries no data; the result
            // starts with the next one.
            return 0;
        }
        case PHASE_CONTROL:
            g_chip.control = out;
            g_chip.phase = PHASE_DONE;
            return 0;
        case PHASE_HIGH:
            g_chip.phase = PHASE_LOW;
            // A count of 2867 is 0xB33, so this byte is 0xB3 and the next one 0x30.
            return uint8_t(g_chip.latched >> 4);
        case PHASE_LOW:
            g_chip.phase = PHASE_DONE;
            return uint8_t((g_chip.latched & 0x0F) << 4);
        case PHASE_DONE:
            break;
    }
    return 0;
}

// A transaction may end early: result bytes not yet fetched are dropped, and the next select
// starts at the command byte.
void chip_deselect(void *) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    g_chip.phase = PHASE_DONE;
}

}  // namespace

// Static values, noise, generator and motion source are left as they are, so settings made before
// a boot survive it.
void imu_board_attach(void) {
    {
        // The inner block releases the lock before the SPI bus code is called.
        std::lock_guard<BoardSpinLock> hold(g_lock);
        g_chip.phase = PHASE_DONE;
        g_chip.control = 0;
        g_chip.conversions = 0;
        g_chip.refused = 0;
    }
    const SpiChip chip = {nullptr, chip_select, chip_exchange, chip_deselect};
    spi_board_attach(SPI_CS_IMU, &chip);
}

void imu_board_set(double xG, double yG, double zG, double yawDps) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    g_chip.values[0] = xG;
    g_chip.values[1] = yG;
    g_chip.values[2] = zG;
    g_chip.values[3] = yawDps;
}

void imu_board_set_motion_source(imu_board_motion_fn source) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    g_chip.motion = source;
    // Otherwise the previous source's answer would go on until its sameUntilUs.
    forget_motion();
}

void imu_board_set_noise(double gSigma, double dpsSigma) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    // Negative values and NaN fail the comparison and turn noise off.
    g_chip.gSigma = gSigma > 0 ? gSigma : 0;
    g_chip.dpsSigma = dpsSigma > 0 ? dpsSigma : 0;
}

double imu_board_value(int channel) {
    if (channel < 0 || channel > 3) {
        return 0;
    }
    std::lock_guard<BoardSpinLock> hold(g_lock);
    return physical(channel);
}

// Works without the enable bit and leaves the generator and the conversion count alone, so looking
// at a count does not alter the run.
int imu_board_count(int channel) {
    if (channel < 0 || channel > 3) {
        return 0;
    }
    std::lock_guard<BoardSpinLock> hold(g_lock);
    return count_of(channel, physical(channel));
}

uint32_t imu_board_conversions(void) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    return g_chip.conversions;
}

uint32_t imu_board_refused(void) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    return g_chip.refused;
}

uint8_t imu_board_control(void) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    return g_chip.control;
}

void imu_board_set_values(const double values[4], unsigned mask) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    for (int channel = 0; channel < 4; ++channel) {
        if (mask & (1u << channel)) {
            g_chip.values[channel] = values[channel];
        }
    }
}

// "X=0.5 YAW=10" gives values[0] = 0.5, values[3] = 10 and mask 1 + 8 = 9. Keys are
// case-sensitive, and a repeated key takes its last value. Items before a bad one have already
// been stored when this returns false.
bool imu_board_parse_accel(const std::string &args, double values[4], unsigned *mask,
                           std::string *error) {
    static const char *const kKeys[4] = {"X", "Y", "Z", "YAW"};
    std::istringstream in(args);
    std::string item;
    *mask = 0;
    while (in >> item) {
        const size_t eq = item.find('=');
        int key = -1;
        for (int k = 0; k < 4 && eq != std::string::npos; ++k) {
            if (item.compare(0, eq, kKeys[k]) == 0 && eq == strlen(kKeys[k])) {
                key = k;
            }
        }
        const char *number = key >= 0 ? item.c_str() + eq + 1 : nullptr;
        char *end = nullptr;
        const double value = number ? strtod(number, &end) : 0;
        // The order matters: for an unknown key end is null, and testing key first keeps it from
        // being dereferenced. An empty number leaves end at its start, and trailing text leaves it
        // before the terminator.
        if (key < 0 || end == number || *end != '\0' || !isfinite(value) || fabs(value) > 1e4) {
            *error = "accel takes X=G Y=G Z=G YAW=DEG/S (any of them), not " + item;
            return false;
        }
        values[key] = value;
        *mask |= 1u << key;
    }
    if (*mask == 0) {
        *error = "accel takes X=G Y=G Z=G YAW=DEG/S (at least one)";
    }
    return *mask != 0;
}

// "0.02,1.5" gives both deviations, "0.02" alone a yaw deviation of 0. The outputs are written
// after every check has passed, so a refusal leaves them untouched.
bool imu_board_parse_noise(const char *text, double *gSigma, double *dpsSigma) {
    if (text == nullptr) {
        return false;
    }
    char *end = nullptr;
    const double g = strtod(text, &end);
    if (end == text || !isfinite(g) || g < 0 || g > 10) {
        return false;
    }
    double dps = 0;
    if (*end == ',') {
        const char *number = end + 1;
        dps = strtod(number, &end);
        if (end == number || !isfinite(dps) || dps < 0 || dps > 1000) {
            return false;
        }
    }
    if (*end != '\0') {
        return false;
    }
    *gSigma = g;
    *dpsSigma = dps;
    return true;
}

// The control register keeps its value here; imu_board_attach is what clears it.
void imu_board_reset(void) {
    std::lock_guard<BoardSpinLock> hold(g_lock);
    const imu_board_motion_fn none = nullptr;
    g_chip.values[0] = 0;
    g_chip.values[1] = 0;
    g_chip.values[2] = 1;
    g_chip.values[3] = 0;
    g_chip.motion = none;
    forget_motion();
    g_chip.settingsKnown = false;
    g_chip.gSigma = g_chip.dpsSigma = 0;
    // The same seed as at construction, so a run after a reset repeats the same noise.
    g_chip.random.seed(20260601u);
    g_chip.conversions = g_chip.refused = 0;
    g_chip.phase = PHASE_DONE;
}

// ---- Options, scenario kinds and boot ---------------------------------------------

namespace {

bool noise_option(const char *value, std::string *error) {
    double g, dps;
    if (!imu_board_parse_noise(value, &g, &dps)) {
        *error = std::string("--accel-noise takes G[,DEG/S], not ") + value;
        return false;
    }
    imu_board_set_noise(g, dps);
    return true;
}

bool accel_kind(const std::string &args, ScenarioAction *action, std::string *error) {
    double values[4] = {0, 0, 0, 0};
    unsigned mask = 0;
    if (!imu_board_parse_accel(args, values, &mask, error)) {
        return false;
    }
    // Copied into single values because the action outlives this call's array. The mask goes
    // along, so axes that were not named keep their values when it runs.
    const double x = values[0], y = values[1], z = values[2], yaw = values[3];
    *action = [x, y, z, yaw, mask]() {
        const double v[4] = {x, y, z, yaw};
        imu_board_set_values(v, mask);
    };
    return true;
}

// The chip feels the vehicle that carries the unit (board_vehicle).
bool vehicle_motion(uint64_t unitUs, ImuBoardMotion *motion) {
    // Without a vehicle this returns false, and the channels read their static values.
    const BoardVehicle *vehicle = board_vehicle();
    return vehicle != nullptr && vehicle->motion(unitUs, &motion->longitudinal, &motion->lateral,
                                                 &motion->yawRate, &motion->sameUntilUs);
}

// Runs at each boot, so the chip returns with its control register cleared and any motion answer
// from before the boot is dropped.
void boot(uint64_t) {
    imu_board_attach();
    imu_board_set_motion_source(vehicle_motion);
}

}  // namespace

void imu_board_register(void) {
    // Guards against adding the option, the scenario kind and the boot hook a second time.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option({"--accel-noise",
                      "G[,DEG/S]",
                      "noise (its standard deviation) on the accelerometer's axes, in g, and on "
                      "its yaw rate; none by default",
                      noise_option,
                      {}});
    scenario_add_kind("accel", SCENARIO_STATE, accel_kind);
    board_add_boot_hook(boot);
}
