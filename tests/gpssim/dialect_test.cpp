// Recordings in the styles of common receivers, turned into the unit's own
// module dialect, give the unit's receiver the recording's fixes: the same
// position, speed and UTC time in every cycle. As they stand, most give no fix,
// and the replay says why.
#include "dialect_styles.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <sstream>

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

// A sentence whose text holds a second '*', a '$' or a control character (its
// checksum right over the text up to the first '*') is left out: its fields
// would spoil the module's sentences. The cycle's good sentences still convert.
TEST(ReceiverDialects, ASentenceWithStrayMarksOrControlsIsLeftOut) {
    const std::string gga = "GNGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    char sum[3];
    snprintf(sum, sizeof sum, "%02X", nmea_checksum(gga));
    const std::string rmc =
        nmea_sentence("GNRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,230324,,,A");
    const std::string bad[] = {
        "$" + gga + "*00,A*" + sum + "\r\n",
        nmea_sentence(gga.substr(0, gga.size() - 1) + "\x1a"),
        nmea_sentence(gga.substr(0, gga.size() - 1) + "$"),
    };
    for (const std::string &sentence : bad) {
        ModuleDialect dialect;
        const std::string out = dialect.convert_cycle(sentence + rmc);
        ASSERT_FALSE(out.empty()) << sentence;
        size_t start = 0;
        for (size_t end = out.find("\r\n"); end != std::string::npos;
             start = end + 2, end = out.find("\r\n", start)) {
            const std::string line = out.substr(start, end - start);
            const size_t star = line.find('*');
            ASSERT_NE(star, std::string::npos) << line;
            EXPECT_EQ(star, line.rfind('*')) << line;
            EXPECT_EQ(line.find_first_of("\x1a$", 1), std::string::npos) << line;
            char want[3];
            snprintf(want, sizeof want, "%02X", nmea_checksum(line));
            EXPECT_EQ(line.substr(star + 1), want) << line;
        }
        // The position came from the RMC alone.
        EXPECT_EQ(out.find("4807.038,N,01131.000,E,1,08"), std::string::npos) << out;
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

namespace {

// The fix indicator of the module's GGA in a converted cycle.
std::string gga_indicator(const std::string &converted) {
    std::vector<std::string> f;
    std::string field;
    std::istringstream in(converted.substr(0, converted.find('*')));
    while (std::getline(in, field, ',')) {
        f.push_back(field);
    }
    return f.size() > 6 && f[0] == "$GPGGA" ? f[6] : "?";
}

}  // namespace

TEST(ReceiverDialects, ACycleWithoutGgaTakesItsFixTypeFromTheReceiversLatest) {
    const std::string rmcA = "GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,230324,,";
    const std::string rmcV = "GPRMC,123519.00,V,4807.038,N,01131.000,E,022.4,084.4,230324,,";
    const std::string gll = "GPGLL,4807.038,N,01131.000,E,123519.00,";
    const std::string vtg = "GPVTG,084.4,T,,M,022.4,N,041.5,K";
    const struct {
        const char *earlierGga;  // indicator of a GGA a second before, "" none
        std::vector<std::string> cycle;
        const char *indicator;
        const char *what;
    } cases[] = {
        {"", {rmcA}, "1", "status A, nothing else known"},
        {"2", {rmcA}, "2", "status A after a differential GGA"},
        {"1", {rmcA}, "1", "status A after a GPS GGA"},
        {"0", {rmcA}, "1", "status A after a GGA without a fix"},
        {"", {rmcA + ",D"}, "2", "mode letter D"},
        {"2", {rmcA + ",A"}, "2", "mode letter A after a differential GGA"},
        {"2", {rmcA + ",N"}, "0", "mode letter N: not valid"},
        {"2", {rmcA + ",E"}, "6", "mode letter E: dead reckoning"},
        {"2", {rmcA + ",S"}, "0", "mode letter S: simulator"},
        {"2", {rmcV}, "0", "status V"},
        {"2", {rmcA, "GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99"}, "0", "GSA: no fix"},
        {"2", {rmcA, "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"}, "2", "GSA: 3D fix"},
        {"2", {gll + "A", vtg}, "2", "GLL status A after a differential GGA"},
        {"", {gll + "A,D", vtg}, "2", "GLL mode letter D"},
        {"2", {gll + "V", vtg}, "0", "GLL status V"},
        {"", {rmcA, vtg + ",D"}, "2", "VTG mode letter D"},
    };
    for (const auto &c : cases) {
        ModuleDialect dialect;
        if (c.earlierGga[0] != '\0') {
            dialect.convert_cycle(nmea_sentence(std::string("GPGGA,123518.00,4807.038,N,01131.000,E,") +
                                                c.earlierGga + ",08,0.9,545.4,M,46.9,M,,"));
        }
        std::string cycle;
        for (const std::string &s : c.cycle) {
            cycle += nmea_sentence(s);
        }
        EXPECT_EQ(gga_indicator(dialect.convert_cycle(cycle)), c.indicator) << c.what;
    }
}

// A receiver that sends RMC, then GLL and VTG, then RMC, then GGA and ZDA, one
// type a second: every fix of the unit has the recording's position, time and
// (where the second has it) speed; satellites, HDOP and altitude of the latest
// GGA; the speed of the last fix in the GGA's second; one quality throughout.
TEST(ReceiverDialects, AReceiverThatRotatesItsSentencesGivesNoFalseZeros) {
    doubles::reset();
    GPS_init(10, doubles::gps_serial());
    GpsSimOptions o;
    std::string error;
    ASSERT_TRUE(gpssim_parse("sim:rate=1,fix=0,go=1,sats=7,alt=88", &o, &error)) << error;
    GpsSim sim(o);
    ModuleDialect dialect;
    float lastSpeed = 0;
    bool ggaSeen = false;
    for (uint64_t k = 0; k < 40; ++k) {
        const std::string module = sim.cycle(k + 1);
        // The module's own RMC read alone is the reference for position, time and speed.
        GpsSample want;
        memset(&want, 0, sizeof want);
        std::string rmc = module.substr(module.find("$GPRMC"));
        rmc = rmc.substr(0, rmc.find('\n') + 1);
        parseRMC(rmc.data(), &want);
        receive(dialect.convert_cycle(rotating_receiver(module, k)));
        const GpsSnapshot got = getGpsSnapshot();
        ggaSeen |= k % 4 == 3;
        EXPECT_EQ(got.sample.time, want.time) << k;
        EXPECT_EQ(got.sample.point.latitude, want.point.latitude) << k;
        EXPECT_EQ(got.sample.point.longitude, want.point.longitude) << k;
        const bool secondHasSpeed = k % 4 != 3;
        EXPECT_EQ(got.sample.speed, secondHasSpeed ? want.speed : lastSpeed) << k;
        if (k > 4) {
            EXPECT_GT(got.sample.speed, 10.0f) << k;  // the car is moving
        }
        lastSpeed = got.sample.speed;
        EXPECT_EQ(got.sample.quality, ggaSeen ? GPS_QUALITY_3D : GPS_QUALITY_2D) << k;
        EXPECT_EQ(got.sample.satellites, ggaSeen ? 7 : 0) << k;
        EXPECT_EQ(got.sample.altitude, ggaSeen ? 88.0f : 0.0f) << k;
        EXPECT_EQ(got.sample.DOP, ggaSeen ? 0.9f : 0.0f) << k;
    }
}
