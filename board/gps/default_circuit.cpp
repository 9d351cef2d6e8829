#include "default_circuit.h"

#include <math.h>
#include <stdio.h>

namespace gpsboard {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double A = kCircuitLongStraight;
constexpr double B = kCircuitShortStraight;
constexpr double R = kCircuitCornerRadius;
constexpr double kCorner = kPi * R / 2.0;

// The lap as segments from the line: straights and anticlockwise quarter turns.
struct Segment {
    double length;
    bool corner;
    // Straight: start point and heading. Corner: centre and start angle (radians,
    // counterclockwise from east).
    double x, y, dirDeg, centreX, centreY, startAngle;
};

const Segment kSegments[] = {
    {A - kCircuitLineOffset, false, -A / 2 + kCircuitLineOffset, -B / 2 - R, 90.0, 0, 0, 0},
    {kCorner, true, 0, 0, 0, A / 2, -B / 2, -kPi / 2},
    {B, false, A / 2 + R, -B / 2, 0.0, 0, 0, 0},
    {kCorner, true, 0, 0, 0, A / 2, B / 2, 0.0},
    {A, false, A / 2, B / 2 + R, 270.0, 0, 0, 0},
    {kCorner, true, 0, 0, 0, -A / 2, B / 2, kPi / 2},
    {B, false, -A / 2 - R, B / 2, 180.0, 0, 0, 0},
    {kCorner, true, 0, 0, 0, -A / 2, -B / 2, kPi},
    {kCircuitLineOffset, false, -A / 2, -B / 2 - R, 90.0, 0, 0, 0},
};
constexpr int kSegmentCount = int(sizeof kSegments / sizeof kSegments[0]);

double wrap(double s) {
    const double L = circuit_length();
    double r = fmod(s, L);
    return r < 0 ? r + L : r;
}

// The segment at path distance s, and how far into it s lies (the last segment
// takes what rounding leaves past the lap's end).
int find_segment(double s, double *restOut) {
    double rest = wrap(s);
    int i = 0;
    for (; i < kSegmentCount - 1; ++i) {
        if (rest <= kSegments[i].length) {
            break;
        }
        rest -= kSegments[i].length;
    }
    *restOut = rest;
    return i;
}

std::string point_json(double lat, double lon) {
    char text[64];
    snprintf(text, sizeof text, "[%.6f,%.6f]", lat, lon);
    return text;
}

}  // namespace

double circuit_length() {
    return 2 * A + 2 * B + 2 * kPi * R;
}

double circuit_sector_distance(int index) {
    // Middle of the northern straight, middle of the western straight.
    const double toNorth = (A - kCircuitLineOffset) + kCorner + B + kCorner;
    if (index == 0) {
        return toNorth + A / 2;
    }
    return toNorth + A + kCorner + B / 2;
}

CircuitPose circuit_pose(double s) {
    double rest;
    const Segment &g = kSegments[find_segment(s, &rest)];
    CircuitPose p;
    p.inCorner = g.corner;
    if (!g.corner) {
        const double rad = g.dirDeg * kPi / 180.0;
        p.x = g.x + rest * sin(rad);
        p.y = g.y + rest * cos(rad);
        p.heading = g.dirDeg;
    } else {
        const double angle = g.startAngle + rest / R;
        p.x = g.centreX + R * cos(angle);
        p.y = g.centreY + R * sin(angle);
        // Anticlockwise: the course is the radius direction turned left.
        double heading = 90.0 - (angle * 180.0 / kPi + 90.0);
        heading = fmod(heading, 360.0);
        p.heading = heading < 0 ? heading + 360.0 : heading;
    }
    return p;
}

double circuit_next_corner_entry(double s) {
    const double L = circuit_length();
    const double base = s - wrap(s);
    double at = 0;
    for (int lap = 0; lap < 2; ++lap) {
        double start = base + lap * L;
        for (int i = 0; i < kSegmentCount; ++i) {
            if (kSegments[i].corner && start + at >= s) {
                return start + at;
            }
            at += kSegments[i].length;
        }
        at = 0;
    }
    return s;  // not reached: every lap has corners
}

// A look-up is answered from the remembered segment when s lies inside it by
// more than the margin: every rounding in the full look-up (the lap's fmod is
// exact; at most nine subtractions of lengths near 2 km; the lap base, the same
// double for every s >= 0 of a lap) is many orders of magnitude smaller, so the
// full look-up finds the same segment and the same next entry for every s
// inside. The grid (s < 0) and the margins at segment ends take the full look-up.
bool CircuitCursor::remembers(double s) {
    if (s >= lo_ && s <= hi_) {
        return true;
    }
    if (!(s >= 0)) {
        return false;
    }
    double rest;
    const int i = find_segment(s, &rest);
    const double margin = 1e-6 + s * 1e-12;
    lo_ = s - rest + margin;
    hi_ = s + (kSegments[i].length - rest) - margin;
    inCorner_ = kSegments[i].corner;
    // Asked inside, not at s itself: s may lie in the margin, where the two
    // full look-ups can round differently.
    nextEntry_ = circuit_next_corner_entry(lo_);
    return s >= lo_ && s <= hi_;
}

bool CircuitCursor::in_corner(double s) {
    return remembers(s) ? inCorner_ : circuit_pose(s).inCorner;
}

double CircuitCursor::next_corner_entry(double s) {
    return remembers(s) ? nextEntry_ : circuit_next_corner_entry(s);
}

void circuit_to_geo(double x, double y, double *lat, double *lon) {
    *lat = kDefaultCircuitLat + y / kMetresPerDegree;
    *lon = kDefaultCircuitLon + x / (kMetresPerDegree * cos(kDefaultCircuitLat * kPi / 180.0));
}

void circuit_line_geo(double *lat, double *lon) {
    const CircuitPose p = circuit_pose(0.0);
    circuit_to_geo(p.x, p.y, lat, lon);
}

void circuit_sector_geo(int index, double *lat, double *lon) {
    const CircuitPose p = circuit_pose(circuit_sector_distance(index));
    circuit_to_geo(p.x, p.y, lat, lon);
}

std::string default_circuit_track_json() {
    double lat, lon;
    circuit_line_geo(&lat, &lon);
    std::string json = "{\"id\":" + std::to_string(kDefaultCircuitId) +
                       ",\"type\":0,\"sf\":" + point_json(lat, lon) + ",\"sec\":[";
    for (int i = 0; i < kCircuitSectorPoints; ++i) {
        circuit_sector_geo(i, &lat, &lon);
        json += (i ? "," : "") + point_json(lat, lon);
    }
    return json + "]}";
}

std::string default_circuit_upload_request() {
    return "{\"addTrackDb\":{\"mode\":2,\"index\":0,\"track\":" + default_circuit_track_json() +
           "}}";
}

}  // namespace gpsboard
