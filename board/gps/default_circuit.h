// The bundled circuit: a synthetic rounded rectangle that a fresh unit finds in
// its track database and that the drive simulator drives by default.
//
// Layout (local metres, x east, y north, centred on DEFAULT_CIRCUIT_LAT/LON):
// two straights of 600 m running east-west, two of 250 m running north-south,
// joined by four quarter circles of 50 m radius. Driven anticlockwise: the main
// straight is the southern one, driven eastwards; the start/finish line lies on
// it, 400 m after the exit of the south-west corner. Lap length
// 2 x 600 + 2 x 250 + 2 x pi x 50 = 2014.159 m.
//
// Timing points (path distance after the start/finish line):
//     start/finish        0.000 m   (x 100, y -175)
//     sector point 1    907.080 m   middle of the northern straight (x 0, y 175)
//     sector point 2   1410.619 m   middle of the western straight (x -350, y 0)
// so the three sectors are 907.080 m, 503.540 m and 603.540 m long.
#pragma once

#include <stdint.h>

#include <string>

namespace gpsboard {

constexpr int32_t kDefaultCircuitId = 1000;
constexpr double kDefaultCircuitLat = 46.5;
constexpr double kDefaultCircuitLon = -0.5;
// Metres per degree of latitude on the sphere of radius 6371 km the unit's
// distance formula uses.
constexpr double kMetresPerDegree = 6371000.0 * 3.14159265358979323846 / 180.0;

constexpr double kCircuitLongStraight = 600.0;
constexpr double kCircuitShortStraight = 250.0;
constexpr double kCircuitCornerRadius = 50.0;
// Where the line lies on the main straight, from the corner exit.
constexpr double kCircuitLineOffset = 400.0;
constexpr int kCircuitSectorPoints = 2;

// Lap length in metres.
double circuit_length();
// Path distance from the line of each sector point (0..kCircuitSectorPoints-1).
double circuit_sector_distance(int index);

struct CircuitPose {
    double x, y;     // metres from the centre, east and north
    double heading;  // course over ground, degrees clockwise from north, [0, 360)
    bool inCorner;
};
// The point at path distance s after the line (any real s; the lap repeats).
CircuitPose circuit_pose(double s);
// Path distance (on the same count as s) of the next corner entry at or after s.
double circuit_next_corner_entry(double s);

// circuit_pose(s).inCorner and circuit_next_corner_entry(s), the same answers,
// for a caller whose s moves on a little at a time: the segment of the last
// look-up is remembered.
class CircuitCursor {
  public:
    bool in_corner(double s);
    double next_corner_entry(double s);

  private:
    bool remembers(double s);
    double lo_ = 1, hi_ = 0;  // s inside [lo_, hi_]: the remembered answers hold
    bool inCorner_ = false;
    double nextEntry_ = 0;
};

// Local metres to degrees, and the timing points as degrees.
void circuit_to_geo(double x, double y, double *lat, double *lon);
void circuit_line_geo(double *lat, double *lon);
void circuit_sector_geo(int index, double *lat, double *lon);

// The track object as the API writes and reads it ("id", "type", "sf", "sec"),
// points with 6 decimals.
std::string default_circuit_track_json();
// The host's upload request that stores the circuit as the only track of the
// database: {"addTrackDb":{"mode":2,"index":0,"track":{...}}}.
std::string default_circuit_upload_request();

}  // namespace gpsboard
