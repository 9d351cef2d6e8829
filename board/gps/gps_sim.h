// The drive simulator behind `--gps sim[:OPTIONS]`: a receiver driving laps of
// a bundled circuit, sending GGA, GSA, GSV, RMC and VTG at 10 Hz.
//
// The circuit is a circle of 300 m radius around 47.5 N, 8.5 E, driven
// clockwise; its start/finish point is the north end, GPS_SIM_START_LAT and
// GPS_SIM_START_LON (set it as the track's start/finish to time laps).
// Lap length 2 pi 300 m = 1884.96 m.
//
// The drive, in unit time from the first cycle:
//   0 - 2 s     standing 60 m before the line (outside the start area)
//   2 - 13.4 s  rolling to 3 m before the line at 18 km/h
//   3 s         standing there (the launch: lap 1 is timed from its last moment)
//   then        accelerating at 5 m/s^2 to `speed` (default 108 km/h) and
//               holding it: every lap after the first takes 1884.96 m / speed
//               (62.832 s at 108 km/h)
//   after `laps` laps (default 5; 0: forever) it coasts 50 m past the line at
//   18 km/h and stands there.
// Options (comma separated): laps=N, speed=KPH, noise=METERS (position noise,
// uniform within +/- METERS), dropout=FRACTION (cycles without a fix),
// seed=N (noise and dropouts), start=YYYY-MM-DDThh:mm:ss (UTC of the first
// cycle; default 2024-06-01T10:00:00).
#pragma once

#include <stdint.h>

#include <string>

#define GPS_SIM_CENTRE_LAT 47.5
#define GPS_SIM_CENTRE_LON 8.5
#define GPS_SIM_RADIUS_M 300.0
#define GPS_SIM_START_LAT (GPS_SIM_CENTRE_LAT + GPS_SIM_RADIUS_M / 111194.93)
#define GPS_SIM_START_LON GPS_SIM_CENTRE_LON
#define GPS_SIM_CYCLE_US 100000u

struct GpsSimOptions {
    int laps = 5;
    double speedKph = 108.0;
    double noiseM = 0.0;
    double dropout = 0.0;
    uint32_t seed = 1;
    int64_t startUtcMs = 1717236000000LL;  // 2024-06-01T10:00:00Z
};

// Parses "laps=3,speed=90,..." (an empty text keeps the defaults).
bool gps_sim_parse(const char *text, GpsSimOptions *options, std::string *error);

struct GpsSimState {
    double s;         // distance along the circuit from the line, m
    double speedMps;  // current speed
};

class GpsSim {
  public:
    explicit GpsSim(const GpsSimOptions &options);
    // The sentences of cycle `n` (n = 0, 1, ...: 100 ms apart), in order.
    std::string cycle(uint64_t n);
    // Where the car is at cycle `n` (noise-free).
    GpsSimState stateAt(uint64_t n) const;
    double lapLength() const;

  private:
    GpsSimOptions options_;
    uint32_t rng_;
    double random01();
};

// "$" + body + "*HH\r\n".
std::string gps_sim_sentence(const std::string &body);
