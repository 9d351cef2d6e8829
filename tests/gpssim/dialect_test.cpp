// Recordings in the styles of common receivers, turned into the unit's own
// module dialect, give the unit's receiver the recording's fixes: the same
// position, speed and UTC time in every cycle. As they stand, most give no fix,
// and the replay says why.
#include "dialect_styles.h"

#include <gtest/gtest.h>
#include <math.h>

#include "firmware_doubles.h"
#include "gps.h"
#include "gps_replay.h"
#include "gps_sim.h"
#include "nmea_dialect.h"
#include "nmea_text.h"

using namespace gpsboard;

namespace {

// The simulator's cycles 1..count at `rate` Hz, each one cycle's text.
std::vector<std::string> sim_cycles(int rate, int count) {
    GpsSimOptions o;
    std::string error;
    EXPECT_TRUE(gpssim_parse(("sim:rate=" + std::to_string(rate)).c_str(), &o, &error)) << error;
    GpsSim sim(o);
    std::vector<std::string> cycles;
    for (int k = 1; k <= count; ++k) {
        cycles.push_back(sim.cycle(uint64_t(k)));
    }
    return cycles;
}

// What the unit's receiver makes of one cycle.
GpsSnapshot receive(const std::string &cycle) {
    doubles::gps_input(cycle);
    while (doubles::gps_input_left() > 0) {
        GPS_processUpdate(doubles::gps_serial());
    }
    return getGpsSnapshot();
}

}  // namespace

TEST(ReceiverDialects, EveryStyleGivesTheRecordingsFixes) {
    for (const ReceiverStyle &style : receiver_styles()) {
        doubles::reset();
        GPS_init(10, doubles::gps_serial());
        const std::vector<std::string> original = sim_cycles(style.rate, 40);
        ModuleDialect dialect;
        int fixes = 0;
        for (size_t k = 0; k < original.size(); ++k) {
            // The module's own cycle read by the receiver is the reference.
            doubles::reset();
            GPS_init(10, doubles::gps_serial());
            const GpsSnapshot want = receive(original[k]);
            doubles::reset();
            GPS_init(10, doubles::gps_serial());
            const std::string foreign = restyle(style, original[k]);
            const GpsSnapshot got = receive(dialect.convert_cycle(foreign));
            if (want.sample.quality == GPS_QUALITY_NO_FIX) {
                EXPECT_EQ(got.sample.quality, GPS_QUALITY_NO_FIX) << style.name << " cycle " << k;
                continue;
            }
            fixes++;
            EXPECT_NE(got.sample.quality, GPS_QUALITY_NO_FIX) << style.name << " " << foreign;
            EXPECT_EQ(got.sample.point.latitude, want.sample.point.latitude) << style.name;
            EXPECT_EQ(got.sample.point.longitude, want.sample.point.longitude) << style.name;
            // Speed comes through the recording's knots, or its km/h where the
            // style sends only those.
            EXPECT_NEAR(got.sample.speed, want.sample.speed, style.kmhOnly ? 0.002 : 0.0)
                << style.name;
            EXPECT_EQ(got.sample.satellites, want.sample.satellites) << style.name;
            EXPECT_EQ(got.sample.altitude, want.sample.altitude) << style.name;
            // Times to the style's decimals.
            const double step = pow(10.0, 3 - style.decimals);
            EXPECT_EQ(got.sample.time, millis_t(floor(double(want.sample.time) / step) * step))
                << style.name << " " << foreign;
        }
        EXPECT_GT(fixes, 20) << style.name;
    }
}

TEST(ReceiverDialects, FixTypesMapToTheModulesNearest) {
    const struct {
        const char *indicator;
        GpsSignalQuality quality;
    } cases[] = {{"0", GPS_QUALITY_NO_FIX}, {"1", GPS_QUALITY_2D},      {"2", GPS_QUALITY_3D},
                 {"3", GPS_QUALITY_3D},     {"4", GPS_QUALITY_3D},      {"5", GPS_QUALITY_3D},
                 {"6", GPS_QUALITY_NO_FIX}, {"7", GPS_QUALITY_NO_FIX}, {"8", GPS_QUALITY_NO_FIX}};
    for (const auto &c : cases) {
        doubles::reset();
        GPS_init(10, doubles::gps_serial());
        const std::string cycle =
            nmea_sentence(std::string("GNGGA,123519.00,4807.038,N,01131.000,E,") + c.indicator +
                          ",08,0.9,545.4,M,46.9,M,,") +
            nmea_sentence("GNRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,230324,,,A");
        ModuleDialect dialect;
        EXPECT_EQ(receive(dialect.convert_cycle(cycle)).sample.quality, c.quality) << c.indicator;
    }
}

TEST(ReceiverDialects, AsTheyStandMostRecordingsSayWhyTheyGiveNoFix) {
    for (const ReceiverStyle &style : receiver_styles()) {
        std::vector<std::string> cycles;
        for (const std::string &c : sim_cycles(style.rate, 30)) {
            cycles.push_back(restyle(style, c));
        }
        const std::string problem = nmea_verbatim_problem(cycles);
        if (style.why == nullptr) {
            EXPECT_EQ(problem, "") << style.name;
        } else {
            EXPECT_NE(problem.find(style.why), std::string::npos) << style.name << ": " << problem;
        }
    }
    // The module's own dialect is fine as it stands.
    EXPECT_EQ(nmea_verbatim_problem(sim_cycles(10, 30)), "");
}
