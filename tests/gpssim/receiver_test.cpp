// The unit's own GPS receiver and lap timer, fed cycle by cycle with what the
// simulator sends, measure the lap and sector times the simulator says they
// should, within one output period.
#include <gtest/gtest.h>
#include <math.h>

#include "default_circuit.h"
#include "firmware_doubles.h"
#include "gps.h"
#include "gps_sim.h"
#include "lap_stats.h"
#include "tracks.h"

using namespace gpsboard;

namespace {

// The bundled circuit as the upload request describes it, points with 6 decimals.
Track bundled_track() {
    Track t = {};
    t.trackId = kDefaultCircuitId;
    t.track_type = TRACK_TYPE_CIRCUIT;
    double lat, lon;
    circuit_line_geo(&lat, &lon);
    t.circuit.startFinish = {float(round(lat * 1e6) / 1e6), float(round(lon * 1e6) / 1e6)};
    for (int i = 0; i < kCircuitSectorPoints; ++i) {
        circuit_sector_geo(i, &lat, &lon);
        t.circuit.sectors[i] = {float(round(lat * 1e6) / 1e6), float(round(lon * 1e6) / 1e6)};
    }
    return t;
}

struct Measured {
    std::vector<double> lapMs;
    std::vector<double> sectorMs;  // every sector boundary passed, in order
    int32_t trackId = 0;
};

// Runs the receiver and the lap timer over the simulator's cycles until unit
// time `untilS`, as the GPS task does.
Measured drive(const GpsSimOptions &o, double untilS) {
    doubles::reset();
    Track track = bundled_track();
    EXPECT_EQ(add_track(&track, 0, TRACK_ADD_MODE_COMPLETE), 1);
    GPS_init(10, doubles::gps_serial());
    lapStats_init();
    GpsSim sim(o);
    Measured m;
    int laps = 0;
    int sector = -1;
    for (uint64_t k = 1; double(sim.cycle_time_us(k)) <= untilS * 1e6; ++k) {
        doubles::ticks = uint32_t(sim.cycle_time_us(k) / 5000);
        doubles::gps_input(sim.cycle(k));
        while (doubles::gps_input_left() > 0) {
            if (GPS_processUpdate(doubles::gps_serial()) == GPS_MSG_SUCCESS) {
                const GpsSnapshot snapshot = getGpsSnapshot();
                lapstats_processUpdate(&snapshot);
            }
        }
        if (getSector() != sector && getSector() > 0) {
            m.sectorMs.push_back(double(getLastSectorTime()));
        }
        if (getLapCount() != laps) {
            laps = getLapCount();
            m.lapMs.push_back(double(getLastLapTime()));
            // The finish boundary ends the last sector in the same update.
            m.sectorMs.push_back(double(getLastSectorTime()));
        }
        sector = getSector();
    }
    m.trackId = lapstats_get_selected_track_id();
    return m;
}

}  // namespace

TEST(SimThroughTheReceiver, LapAndSectorTimesAreTheSimulatorsWithinOnePeriod) {
    struct Case {
        const char *setting;
        double toleranceMs;
    } cases[] = {
        {"sim:laps=3", 0},
        {"sim:laps=3,speed=200,corner=90", 0},
        {"sim:laps=2,rate=5,speed=100", 0},
        {"sim:laps=2,rate=1,speed=60", 0},
        {"sim:laps=2,end=line", 0},
        // Noise moves the fix that first falls inside a circle.
        {"sim:laps=3,noise=1.5,seed=11", 300},
    };
    for (const Case &c : cases) {
        GpsSimOptions o;
        std::string error;
        ASSERT_TRUE(gpssim_parse(c.setting, &o, &error)) << error;
        const double periodMs = 1000.0 / o.rateHz;
        const double tolerance = c.toleranceMs > 0 ? c.toleranceMs : periodMs;
        const std::vector<SimLapTiming> expected =
            gpssim_lap_timing(o, gpssim_target_radius_m(0.0001));
        ASSERT_EQ(int(expected.size()), o.laps) << c.setting;
        const double untilS = expected.back().finishUs / 1e6 + 30;
        const Measured m = drive(o, untilS);
        EXPECT_EQ(m.trackId, kDefaultCircuitId) << c.setting;
        ASSERT_EQ(m.lapMs.size(), expected.size()) << c.setting;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(m.lapMs[i], expected[i].lap_ms(), tolerance)
                << c.setting << " lap " << i + 1;
        }
        // Three sectors a lap; the last ends at the finish.
        ASSERT_EQ(m.sectorMs.size(), 3 * expected.size()) << c.setting;
        for (size_t i = 0; i < m.sectorMs.size(); ++i) {
            EXPECT_NEAR(m.sectorMs[i], expected[i / 3].sector_ms(i % 3), tolerance)
                << c.setting << " sector " << i;
        }
    }
}

TEST(SimThroughTheReceiver, OnTheGridInsideTheTriggerTheFirstLapIsNotTimed) {
    // A car that starts 20 m from the line (inside the 33 m trigger circle) is
    // not seen to launch: the unit times from the second pass.
    GpsSimOptions o;
    std::string error;
    ASSERT_TRUE(gpssim_parse("sim:laps=3,grid=20", &o, &error)) << error;
    const std::vector<SimLapTiming> expected = gpssim_lap_timing(o, gpssim_target_radius_m(0.0001));
    const Measured m = drive(o, expected.back().finishUs / 1e6 + 10);
    ASSERT_EQ(m.lapMs.size(), 2u);
    EXPECT_NEAR(m.lapMs[0], expected[1].lap_ms(), 100);
}

TEST(SimThroughTheReceiver, DropoutsLeaveTheLastFixAndTheLapsStillCount) {
    GpsSimOptions o;
    std::string error;
    ASSERT_TRUE(gpssim_parse("sim:laps=3,dropout=5,seed=3", &o, &error)) << error;
    const std::vector<SimLapTiming> expected = gpssim_lap_timing(o, gpssim_target_radius_m(0.0001));
    const Measured m = drive(o, expected.back().finishUs / 1e6 + 10);
    ASSERT_EQ(m.lapMs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // A lost fix at a boundary delays it by a period or two.
        EXPECT_NEAR(m.lapMs[i], expected[i].lap_ms(), 400) << i;
    }
}

TEST(BundledCircuit, UploadRequestDescribesTheCircuit) {
    const std::string request = default_circuit_upload_request();
    EXPECT_EQ(request.rfind("{\"addTrackDb\":{\"mode\":2,\"index\":0,\"track\":{\"id\":", 0), 0u)
        << request;
    double lat, lon;
    circuit_line_geo(&lat, &lon);
    char sf[64];
    snprintf(sf, sizeof sf, "\"sf\":[%.6f,%.6f]", lat, lon);
    EXPECT_NE(request.find(sf), std::string::npos) << request;
    EXPECT_NE(request.find("\"type\":0"), std::string::npos);
    EXPECT_NE(request.find("\"id\":1000"), std::string::npos);
    // Two sector points, and the closing braces of track, message and request.
    EXPECT_NE(request.find("\"sec\":[["), std::string::npos);
    EXPECT_EQ(request.substr(request.size() - 5), "]]}}}");
    // The line is on the main straight, heading east; the sector points lie on
    // straights, the first opposite the line.
    EXPECT_DOUBLE_EQ(circuit_pose(0).heading, 90.0);
    EXPECT_DOUBLE_EQ(circuit_pose(circuit_sector_distance(0)).heading, 270.0);
    EXPECT_DOUBLE_EQ(circuit_pose(circuit_sector_distance(1)).heading, 180.0);
    // About 2 km a lap, closed: the pose a lap on is the same.
    const CircuitPose a = circuit_pose(123.4), b = circuit_pose(123.4 + circuit_length());
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.y, b.y, 1e-6);
}
