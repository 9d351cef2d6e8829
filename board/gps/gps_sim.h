// The drive simulator: a GPS module on a vehicle that drives laps of the bundled
// circuit (default_circuit.h), sending what the module sends: GGA, GSA, RMC and
// VTG sentences every output cycle and three GSV sentences once a second, talker
// "$GP", checksums in upper-case hexadecimal, 38400 baud on the GPS port.
//
// Everything is a function of unit time, so a run is deterministic, a reset of
// the unit does not disturb the vehicle, and tests can compute what the unit
// must measure (gpssim_lap_timing).
//
// The run:
//   0 s ... fix       the module sends cycles without a fix (acquiring)
//   0 s ... go        the vehicle stands on its grid spot, `grid` metres before
//                     the start/finish line on the main straight
//   go ...            standing start: full acceleration `accel` up to `speed`,
//                     `corner` through the four corners (braking at `brake`
//                     before each), `speed` on the straights
//   after `laps` laps end=park: brakes at `brake` after the line and stands
//                     end=line: brakes at `brake` to stand on the line
//                     (laps=0: laps for ever)
// Output cycle k is on the wire at unit time k / rate; its UTC time is `start`
// plus that unit time.
//
// Options, "sim" or "sim:KEY=VALUE,KEY=VALUE,...":
//   laps=N        laps to drive, 0 for endless (default 5)
//   speed=KMH     speed on the straights, km/h (default 120)
//   corner=KMH    speed through the corners (default: the straight speed, which
//                 makes every flying lap exactly 2014.159 m / speed)
//   accel=MPS2    acceleration, m/s^2 (default 4)
//   brake=MPS2    deceleration, m/s^2 (default 6)
//   grid=M        distance of the grid spot before the line, m (default 50; the
//                 unit times the first lap only when the car starts outside
//                 three times its target radius: 33 m with the factory radius)
//   go=SECONDS    unit time at which the car leaves the grid (default 5)
//   fix=SECONDS   unit time of the first fix (default 1)
//   rate=HZ       output rate: 1, 2, 5 or 10 (default 10). The lap timer needs a
//                 fix inside its target circle (11 m radius with the factory
//                 radius) at each timing point: keep speed below 79 km/h per Hz
//                 (79 at 1 Hz, 159 at 2 Hz)
//   start=UTC     UTC date and time at unit time 0, YYYY-MM-DDTHH:MM:SS[.sss]
//                 (default 2026-06-01T10:00:00)
//   noise=M       standard deviation of the position noise, m (default 0)
//   dropout=PCT   share of cycles, in percent, that report no fix (default 0)
//   seed=N        seed of noise and dropouts (default 1)
//   sats=N        satellites used, 4..12 (default 9)
//   alt=M         altitude, m (default 120)
//   end=park|line what the car does after the last lap (default park)
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "default_circuit.h"

namespace gpsboard {

enum SimEnd { SIM_END_PARK, SIM_END_LINE };

struct GpsSimOptions {
    int laps = 5;
    double speedKmh = 120.0;
    double cornerKmh = 0.0;  // 0: the straight speed
    double accel = 4.0;
    double brake = 6.0;
    double gridM = 50.0;
    double goS = 5.0;
    double fixS = 1.0;
    int rateHz = 10;
    int64_t startMs = 1780308000000;  // 2026-06-01T10:00:00Z
    double noiseM = 0.0;
    double dropoutPct = 0.0;
    uint64_t seed = 1;
    int sats = 9;
    double altitudeM = 120.0;
    SimEnd end = SIM_END_PARK;
};

// Parses "sim" or "sim:KEY=VALUE,...". False with *error set on a bad option.
bool gpssim_parse(const char *setting, GpsSimOptions *options, std::string *error);

// The vehicle's motion along the circuit: path distance from the line (negative
// on the grid) and speed, stepped in whole milliseconds of unit time.
class SimMotion {
  public:
    // The step; the motion at a unit time is the motion at the last whole step.
    static constexpr uint64_t kStepUs = 1000;
    explicit SimMotion(const GpsSimOptions &options);
    // Advances to unit time `us` (restarting from the grid for an earlier time).
    void advance_to(uint64_t us);
    uint64_t time_us() const { return timeUs_; }
    double distance() const { return s_; }
    double speed() const { return v_; }  // m/s
    // One step of 1 ms.
    void step();

  private:
    double allowed_speed();
    // The speed one step after v with `allowed` the limit.
    double next_speed(double v, double allowed) const;
    GpsSimOptions o_;
    double vStraight_, vCorner_, finalS_;
    // Derived from the options once.
    uint64_t goStepUs_;
    double accelStep_, brakeStep_, freeUntilS_, fastUntilS_, cruiseNext_;
    bool slowCorners_, parkAtEnd_, stopOnLine_;
    uint64_t timeUs_ = 0;
    double s_, v_ = 0;
    bool parking_ = false;
    CircuitCursor cursor_;
};

class GpsSim {
  public:
    explicit GpsSim(const GpsSimOptions &options);
    uint64_t period_us() const;
    // Unit time of output cycle k.
    uint64_t cycle_time_us(uint64_t k) const { return k * period_us(); }
    // The first cycle at or after unit time us.
    uint64_t first_cycle_at(uint64_t us) const;
    // The sentences of output cycle k.
    std::string cycle(uint64_t k);
    // The same into text (kCycleTextCapacity bytes hold any cycle); the length.
    static constexpr size_t kCycleTextCapacity = 1024;
    size_t cycle_into(uint64_t k, char *text, size_t capacity);
    const GpsSimOptions &options() const { return o_; }

  private:
    GpsSimOptions o_;
    SimMotion motion_;
};

// What the lap timer should measure: for each lap, the unit times (µs) at which
// the vehicle first comes within `radiusM` of the start/finish line (lap start),
// of each sector point, and of the line again (lap end). radiusM 0 gives the
// true line crossings. Laps the run does not complete within `untilUs` are left
// out; with laps=0 the run is cut at untilUs.
struct SimLapTiming {
    double startUs;
    std::vector<double> sectorUs;  // one per sector point
    double finishUs;
    double lap_ms() const { return (finishUs - startUs) / 1000.0; }
    // Sector i: from the lap start (i = 0) or the previous sector point, to
    // sector point i, or to the finish for the last.
    double sector_ms(size_t i) const;
};
std::vector<SimLapTiming> gpssim_lap_timing(const GpsSimOptions &options, double radiusM,
                                            uint64_t untilUs = 3600ull * 1000000ull);

// The target radius of the lap timer for a configured radius in degrees.
double gpssim_target_radius_m(double radiusDegrees);

}  // namespace gpsboard
