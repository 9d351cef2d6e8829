// The drive simulator: its options, the sentences it sends, its clock, and the
// pace of the car along the circuit.
#include <gtest/gtest.h>
#include <math.h>

#include <sstream>
#include <vector>

#include "default_circuit.h"
#include "firmware_doubles.h"
#include "gps.h"
#include "gps_sim.h"
#include "nmea_text.h"

using namespace gpsboard;

namespace {

// Each returned line keeps its CR LF. The break is needed besides the EXPECT, which does not stop
// the function: with `end` at npos, `end + 2` would wrap round to 1 and the loop would go on from
// there. ASSERT cannot be used, as it needs a function returning void.
std::vector<std::string> lines_of(const std::string &bytes) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "every sentence ends with CR LF";
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(bytes.substr(pos, end + 2 - pos));
        pos = end + 2;
    }
    return lines;
}

std::string type_of(const std::string &line) {
    // Skips '$' and the two talker letters: "$GPRMC,..." gives "RMC". A line shorter than three
    // characters would make substr throw.
    return line.substr(3, 3);
}

GpsSimOptions parsed(const char *setting) {
    GpsSimOptions o;
    std::string error;
    EXPECT_TRUE(gpssim_parse(setting, &o, &error)) << setting << ": " << error;
    return o;
}

// The RMC sentence of a cycle, parsed by the unit's receiver.
GpsSample rmc_of(const std::string &cycle) {
    GpsSample sample = {};
    // Each line is copied, so a parser that writes into its buffer leaves the cycle alone. GGA and
    // RMC fill the same sample, which starts zeroed; a cycle with neither gives zeros.
    for (std::string line : lines_of(cycle)) {
        if (type_of(line) == "RMC") {
            parseRMC(line.data(), &sample);
        } else if (type_of(line) == "GGA") {
            parseGGA(line.data(), &sample);
        }
    }
    return sample;
}

}  // namespace

TEST(SimOptions, GoodSpecsSetTheirFields) {
    GpsSimOptions o = parsed("sim");
    EXPECT_EQ(o.laps, 5);
    EXPECT_EQ(o.rateHz, 10);
    EXPECT_EQ(o.startMs, 1780308000000);  // 2026-06-01T10:00:00Z

    o = parsed(
        "sim:laps=3,speed=150,corner=80,noise=2.5,dropout=10,seed=7,rate=5,"
        "start=2025-12-31T23:59:59.500Z,end=line,grid=60,go=8,fix=2,sats=6,alt=-10");
    EXPECT_EQ(o.laps, 3);
    EXPECT_DOUBLE_EQ(o.speedKmh, 150);
    EXPECT_DOUBLE_EQ(o.cornerKmh, 80);
    EXPECT_DOUBLE_EQ(o.noiseM, 2.5);
    EXPECT_DOUBLE_EQ(o.dropoutPct, 10);
    EXPECT_EQ(o.seed, 7u);
    EXPECT_EQ(o.rateHz, 5);
    EXPECT_EQ(o.startMs, 1767225599500);
    EXPECT_EQ(o.end, SIM_END_LINE);
    EXPECT_DOUBLE_EQ(o.gridM, 60);
    EXPECT_DOUBLE_EQ(o.goS, 8);
    EXPECT_DOUBLE_EQ(o.fixS, 2);
    EXPECT_EQ(o.sats, 6);
    EXPECT_DOUBLE_EQ(o.altitudeM, -10);
}

TEST(SimOptions, BadSpecsAreRefusedWithAReason) {
    // Covers a wrong prefix, a key without a value, values out of range or not numeric,
    // unsupported rates, an impossible date, unknown words and keys, and empty entries between
    // commas.
    const char *bad[] = {
        "simulator",
        "sim:laps",
        "sim:laps=-1",
        "sim:speed=0",
        "sim:speed=fast",
        "sim:rate=3",
        "sim:rate=20",
        "sim:start=2026-02-30T10:00:00",
        "sim:start=1999-12-31T23:59:59",
        "sim:end=pit",
        "sim:colour=red",
        "sim:sats=20",
        "sim:laps=2,,",
    };
    for (const char *setting : bad) {
        GpsSimOptions o;
        std::string error;
        EXPECT_FALSE(gpssim_parse(setting, &o, &error)) << setting;
        EXPECT_FALSE(error.empty()) << setting;
    }
}

TEST(SimSentences, EveryCycleIsAValidModuleCycle) {
    GpsSim sim(parsed("sim:laps=1,noise=3,dropout=20,seed=5"));
    int gsvCycles = 0;
    for (uint64_t k = 1; k <= 900; ++k) {
        const std::vector<std::string> lines = lines_of(sim.cycle(k));
        std::string order;
        for (const std::string &line : lines) {
            // This has to stay an ASSERT before type_of, which relies on the line having at least
            // three characters.
            ASSERT_EQ(line.compare(0, 3, "$GP"), 0) << line;
            ASSERT_LT(line.size(), 199u) << "fits the receiver's line buffer";
            EXPECT_EQ(checksumValid(line.c_str(), int(line.size())), 1) << line;
            const size_t star = line.find('*');
            for (size_t i = star + 1; i < star + 3; ++i) {
                EXPECT_TRUE(isdigit(line[i]) || (line[i] >= 'A' && line[i] <= 'F')) << line;
            }
            order += type_of(line) + " ";
        }
        // At 10 Hz every tenth cycle falls on a whole second, and that one carries the three GSV
        // sentences: 90 of the 900 cycles.
        if (k % 10 == 0) {
            ++gsvCycles;
            EXPECT_EQ(order, "GGA GSA GSV GSV GSV RMC VTG ") << k;
        } else {
            EXPECT_EQ(order, "GGA GSA RMC VTG ") << k;
        }
    }
    EXPECT_EQ(gsvCycles, 90);
}

TEST(SimSentences, TenCyclesAtTheLineRateFitInOneSecond) {
    // 38400 baud, 10 bits a byte: 3840 bytes a second.
    GpsSim sim(parsed("sim"));
    size_t bytes = 0;
    // Any ten cycles in a row hold exactly one with GSV sentences, here number 100, so the sum
    // includes the long cycle.
    for (uint64_t k = 100; k < 110; ++k) {
        bytes += sim.cycle(k).size();
    }
    EXPECT_LT(bytes, 3840u);
}

TEST(SimSentences, ClockAndPositionReadBackThroughTheReceiver) {
    GpsSimOptions o = parsed("sim:start=2024-03-23T12:35:19");
    GpsSim sim(o);
    // Standing on the grid: 50 m before the line, on the main straight.
    GpsSample s = rmc_of(sim.cycle(20));
    // Cycle k is stamped k periods after the start time: 20 cycles of 100 ms are 2000 ms.
    EXPECT_EQ(s.time, 1711197319000 + 2000);
    EXPECT_EQ(s.quality, GPS_QUALITY_2D);
    EXPECT_EQ(s.satellites, 9);
    EXPECT_FLOAT_EQ(s.altitude, 120.0f);
    EXPECT_FLOAT_EQ(s.speed, 0.0f);
    CircuitPose grid = circuit_pose(-50.0);
    double lat, lon;
    circuit_to_geo(grid.x, grid.y, &lat, &lon);
    GeoPoint expected = {float(lat), float(lon)};
    EXPECT_LT(distPythag(&s.point, &expected), 0.5f);
    EXPECT_LT(s.point.longitude, 0.0f) << "west of Greenwich";

    // Cruising: the RMC speed is the set speed.
    s = rmc_of(sim.cycle(400));
    // At 40 s the car has long finished accelerating: 120 km/h is 33.3 m/s, which takes 8.3 s at 4
    // m/s^2. The tolerance leaves room for the rounding of the speed in the sentence.
    EXPECT_NEAR(s.speed, 120.0, 0.05);
    EXPECT_EQ(s.time, 1711197319000 + 40000);
}

TEST(SimSentences, NoFixBeforeAcquisitionAndDuringDropouts) {
    GpsSim sim(parsed("sim:fix=2,dropout=25,seed=9"));
    // Cycle 19 is at 1.9 s, the last one before the fix at 2 s.
    for (uint64_t k = 1; k < 20; ++k) {
        EXPECT_EQ(rmc_of(sim.cycle(k)).quality, GPS_QUALITY_NO_FIX) << k;
    }
    int lost = 0;
    for (uint64_t k = 20; k < 2020; ++k) {
        lost += rmc_of(sim.cycle(k)).quality == GPS_QUALITY_NO_FIX;
    }
    // A quarter of 2000 cycles is 500; the bounds leave 100 either way. The seed is fixed, so the
    // count is the same on every run.
    EXPECT_GT(lost, 400);
    EXPECT_LT(lost, 600);
    GpsSim always(parsed("sim:dropout=100"));
    EXPECT_EQ(rmc_of(always.cycle(300)).quality, GPS_QUALITY_NO_FIX);
}

TEST(SimSentences, SameSeedSameBytesInAnyOrder) {
    const char *setting = "sim:noise=2,dropout=10,seed=42";
    GpsSim a(parsed(setting)), b(parsed(setting)), other(parsed("sim:noise=2,dropout=10,seed=43"));
    std::string forward, backward;
    std::vector<std::string> parts(300);
    for (uint64_t k = 0; k < 300; ++k) {
        forward += a.cycle(k);
    }
    // The test comes before the decrement, so k runs from 299 down to 0; `k >= 0` would hold
    // forever for an unsigned number. Storing by k puts the cycles back in order. Equal text then
    // shows that noise and dropouts depend on the seed and the cycle number, not on the calls made
    // before.
    for (uint64_t k = 300; k-- > 0;) {
        parts[k] = b.cycle(k);
    }
    for (const std::string &p : parts) {
        backward += p;
    }
    EXPECT_EQ(forward, backward);
    std::string different;
    for (uint64_t k = 0; k < 300; ++k) {
        different += other.cycle(k);
    }
    EXPECT_NE(forward, different);
}

TEST(SimPace, FlyingLapsTakeTheLapLengthAtTheSetSpeed) {
    EXPECT_NEAR(circuit_length(), 2014.159, 0.001);
    struct Case {
        const char *setting;
        double cruise;  // m/s
    } cases[] = {{"sim:laps=3", 120 / 3.6}, {"sim:laps=3,speed=200", 200 / 3.6}};
    for (const Case &c : cases) {
        const std::vector<SimLapTiming> laps = gpssim_lap_timing(parsed(c.setting), 0.0);
        ASSERT_EQ(laps.size(), 3u) << c.setting;
        // Standing start from 50 m at 4 m/s^2: the line after 5 s at 20 m/s, then
        // up to the cruise speed, then the rest of the lap at it.
        EXPECT_NEAR(laps[0].startUs / 1e6, 10.0, 0.002) << c.setting;
        // At 120 km/h: from 20 to 33.33 m/s takes 3.33 s and 88.9 m, the other 1925.3 m take 57.76
        // s, so the first lap is about 61.09 s. A later lap, at cruise speed throughout, takes
        // 60.42 s.
        const double accelS = (c.cruise - 20.0) / 4.0;
        const double accelM = (c.cruise * c.cruise - 400.0) / 8.0;
        EXPECT_NEAR(laps[0].lap_ms() / 1000, accelS + (2014.159 - accelM) / c.cruise, 0.003)
            << c.setting;
        for (size_t i = 1; i < laps.size(); ++i) {
            EXPECT_NEAR(laps[i].lap_ms() / 1000, 2014.159 / c.cruise, 0.002) << c.setting << i;
            // A lap starts at the very instant the one before finishes, so no time is lost or
            // counted twice between laps.
            EXPECT_DOUBLE_EQ(laps[i].startUs, laps[i - 1].finishUs);
            EXPECT_NEAR(laps[i].sector_ms(0) / 1000, 907.080 / c.cruise, 0.002);
            EXPECT_NEAR(laps[i].sector_ms(1) / 1000, 503.540 / c.cruise, 0.002);
            EXPECT_NEAR(laps[i].sector_ms(2) / 1000, 603.540 / c.cruise, 0.002);
        }
    }
}

TEST(SimPace, SlowCornersMakeSlowerLapsAndTheEndStops) {
    const std::vector<SimLapTiming> fast = gpssim_lap_timing(parsed("sim:laps=2"), 0.0);
    const std::vector<SimLapTiming> slow = gpssim_lap_timing(parsed("sim:laps=2,corner=60"), 0.0);
    ASSERT_EQ(slow.size(), 2u);
    // Four corners of 78.54 m at 60 instead of 120 km/h, plus braking and acceleration.
    EXPECT_GT(slow[1].lap_ms() - fast[1].lap_ms(),
              4 * 78.54 / 16.6667 * 1000 - 4 * 78.54 / 33.333 * 1000);

    // end=line: the car stands on the line after two laps; end=park: beyond it.
    GpsSim line(parsed("sim:laps=2,end=line"));
    GpsSim park(parsed("sim:laps=2"));
    double lat, lon;
    circuit_line_geo(&lat, &lon);
    const GeoPoint sf = {float(lat), float(lon)};
    // Cycle 2000 is at 200 s. Two laps at 120 km/h are over after about 132 s, so both cars have
    // had time to stop.
    GpsSample atLine = rmc_of(line.cycle(2000)), parked = rmc_of(park.cycle(2000));
    EXPECT_FLOAT_EQ(atLine.speed, 0.0f);
    EXPECT_FLOAT_EQ(parked.speed, 0.0f);
    EXPECT_LT(distPythag(&atLine.point, &sf), 0.5f);
    // From 120 km/h at 6 m/s^2: 92.6 m beyond the line.
    EXPECT_NEAR(distPythag(&parked.point, &sf), 92.6, 1.0);
}

TEST(SimPace, TimingPointsAreMetAtTheTargetRadius) {
    // The lap timer sees a boundary at the first fix within its target radius:
    // 11.057 m with the factory radius of 0.0001 degrees.
    const double r = gpssim_target_radius_m(0.0001);
    EXPECT_NEAR(r, 11.057427, 1e-5);
    const GpsSimOptions o = parsed("sim:laps=2");
    const std::vector<SimLapTiming> atLine = gpssim_lap_timing(o, 0.0);
    const std::vector<SimLapTiming> atRadius = gpssim_lap_timing(o, r);
    ASSERT_EQ(atRadius.size(), 2u);
    // At cruise speed the 11.057 m are covered in 332 ms, so the lap starts that much earlier. Its
    // finish moves by the same amount, which leaves the lap time unchanged.
    EXPECT_NEAR((atLine[1].startUs - atRadius[1].startUs) / 1000, r / 33.333333 * 1000, 1.0);
    EXPECT_NEAR(atRadius[1].lap_ms(), atLine[1].lap_ms(), 1.0);
}

TEST(SimPace, OneLongAdvanceDrivesAsTheSingleSteps) {
    // advance_to takes shortcuts where nothing but the straight speed limits
    // the car; the single steps look everything up. Both must drive the same
    // car, to the last bit, in every phase: grid, acceleration, cruise, corners,
    // parking and stopping on the line, and after a step back in time.
    const char *settings[] = {"sim:laps=0",
                              "sim:laps=2",
                              "sim:laps=2,end=line",
                              "sim:laps=2,corner=60",
                              "sim:laps=1,speed=400,accel=20,brake=0.5,end=line",
                              "sim:laps=1,grid=0,go=0,accel=0.5",
                              "sim:laps=1,go=2.0005"};
    for (const char *setting : settings) {
        const GpsSimOptions o = parsed(setting);
        SimMotion jumped(o), stepped(o);
        uint64_t t = 0;
        for (int i = 0; i < 3000; ++i) {
            // Advances range from 1 us to 444013 us and mostly do not fit the 1000 us step, so the
            // rest left over between calls is tested too.
            t += i % 7 == 0 ? 1000 : uint64_t(i % 13) * 37001 + 1;
            if (i == 1500) {
                t -= 20000000;  // back in time: the drive starts again from the grid
                // step() goes forward by one step, so the reference car is built anew, while
                // `jumped` has to notice the earlier time by itself. By then t is near 285 s, so
                // taking off 20 s does not wrap.
                stepped = SimMotion(o);
            }
            jumped.advance_to(t);
            // Stops at the last whole step not after t, the same point that advance_to must reach.
            while (stepped.time_us() + 1000 <= t) {
                stepped.step();
            }
            ASSERT_EQ(jumped.time_us(), stepped.time_us()) << setting << " at " << t;
            ASSERT_EQ(jumped.distance(), stepped.distance()) << setting << " at " << t;
            ASSERT_EQ(jumped.speed(), stepped.speed()) << setting << " at " << t;
        }
    }
}

TEST(SimPace, TheCarLeavesAtTheFirstStepAfterTheGoTime) {
    // Motion goes in steps of 1000 us, and a step that ends exactly at the go time still leaves
    // the car standing: go=5 first moves at 5001000 us. With go=2.0005 the step ending at 2000000
    // us is too early, so 2001000 us is the first.
    const struct {
        const char *setting;
        uint64_t firstMovingUs;
    } cases[] = {{"sim:go=0", 1000}, {"sim:go=5", 5001000}, {"sim:go=2.0005", 2001000},
                 {"sim:go=17.3", 17301000}};
    for (const auto &c : cases) {
        SimMotion m(parsed(c.setting));
        m.advance_to(c.firstMovingUs - 1);
        EXPECT_EQ(m.speed(), 0.0) << c.setting;
        m.advance_to(c.firstMovingUs);
        EXPECT_GT(m.speed(), 0.0) << c.setting;
        // The same boundary is checked with single steps, since advance_to may take a shortcut
        // while the car waits.
        SimMotion stepped(parsed(c.setting));
        while (stepped.time_us() < c.firstMovingUs - 1000) {
            stepped.step();
        }
        EXPECT_EQ(stepped.speed(), 0.0) << c.setting;
        stepped.step();
        EXPECT_GT(stepped.speed(), 0.0) << c.setting;
    }
}

TEST(SimPace, CircuitCursorAnswersAsTheFullLookUp) {
    // Distances along three laps and the grid, close around every segment end
    // (corner entries and exits) and far out, where rounding is coarser.
    std::vector<double> at;
    for (double s = -60; s < 3 * circuit_length(); s += 0.0137) {
        at.push_back(s);
    }
    for (double base : {0.0, 3.0e7}) {
        // Adding 1 m moves past the entry just found, so the search cannot return it again and the
        // loop advances. Near 3.0e7 m neighbouring doubles are about 3.7e-9 m apart, far coarser
        // than near 0.
        for (double entry = circuit_next_corner_entry(base); entry < base + 3 * circuit_length();
             entry = circuit_next_corner_entry(entry + 1.0)) {
            // A corner is a half circle of 25 m radius, so its exit lies pi * 25 = 78.54 m after
            // its entry.
            for (double end : {entry, entry + 3.14159265358979323846 * 25.0}) {
                for (double d = -1e-3; d <= 1e-3; d += 1e-3 / 64) {
                    at.push_back(end + d);
                }
                // The nearest doubles on either side of the end, and the end itself, catch a wrong
                // choice between < and <=, which the sweep in steps of 1/64 mm could miss.
                at.push_back(nextafter(end, 0));
                at.push_back(end);
                at.push_back(nextafter(end, 1e300));
            }
        }
    }
    // One cursor serves all the distances, which also jump back and far ahead, so whatever it
    // keeps from one call must not spoil the next answer.
    CircuitCursor cursor;
    for (double s : at) {
        ASSERT_EQ(cursor.in_corner(s), circuit_pose(s).inCorner) << std::hexfloat << s;
        ASSERT_EQ(cursor.next_corner_entry(s), circuit_next_corner_entry(s)) << std::hexfloat << s;
    }
}
