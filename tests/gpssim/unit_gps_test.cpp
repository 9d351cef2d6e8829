// The whole unit with the drive simulator on its GPS port: on a fresh data
// directory the bundled circuit is in the track database, the lap timer finds it
// by itself, and the log file's LapCount and LapTime columns hold the lap times
// the simulator says, within one GPS period.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "dialect_styles.h"
#include "gps_replay.h"
#include "gps_sim.h"
#include "nmea_text.h"
#include "unit_support.h"

using namespace gpsboard;

namespace {

bool unit_has_gps_option() {
    std::ifstream probe(twp_unit::twp_binary());
    if (!probe) {
        return false;
    }
    twp_unit::TempDir dir;
    const twp_unit::UnitResult help = twp_unit::run_unit({"--help"}, dir.path(), "", 20);
    return help.out.find("--gps") != std::string::npos;
}

std::vector<std::string> split(const std::string &line, char sep) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep)) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == sep) {
        fields.push_back("");
    }
    return fields;
}

// The log files in DATA/sdcard, by name.
std::vector<std::string> log_files(const std::string &dataDir) {
    std::vector<std::string> names;
    DIR *d = opendir((dataDir + "/sdcard").c_str());
    if (!d) {
        return names;
    }
    while (struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, 3, "tw_") == 0) {
            names.push_back(dataDir + "/sdcard/" + name);
        }
    }
    closedir(d);
    return names;
}

// The values of the columns labelled `a` and `b` on every line where both are set.
std::vector<std::pair<double, double>> logged_pairs(const std::string &path, const char *a,
                                                    const char *b) {
    std::ifstream file(path);
    std::string header;
    std::getline(file, header);
    int ca = -1, cb = -1;
    const std::vector<std::string> columns = split(header, ',');
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].rfind(std::string("\"") + a + "\"|", 0) == 0) {
            ca = int(i);
        } else if (columns[i].rfind(std::string("\"") + b + "\"|", 0) == 0) {
            cb = int(i);
        }
    }
    std::vector<std::pair<double, double>> values;
    std::string line;
    while (ca >= 0 && cb >= 0 && std::getline(file, line)) {
        const std::vector<std::string> f = split(line, ',');
        if (int(f.size()) > std::max(ca, cb) && !f[ca].empty() && !f[cb].empty()) {
            values.emplace_back(strtod(f[ca].c_str(), nullptr), strtod(f[cb].c_str(), nullptr));
        }
    }
    return values;
}

// A recording made with the simulator: cycles 1..count.
std::string recording(const char *setting, int count) {
    GpsSimOptions o;
    std::string error;
    EXPECT_TRUE(gpssim_parse(setting, &o, &error)) << error;
    GpsSim sim(o);
    std::string text;
    for (int k = 1; k <= count; ++k) {
        text += sim.cycle(uint64_t(k));
    }
    return text;
}

// Runs the unit for `seconds` with logging on from 0.5 s, returns the log file.
std::string run_logging(const std::vector<std::string> &gpsArgs, double seconds,
                        const twp_unit::TempDir &dir, std::string *err) {
    const std::string scenario = dir.path() + "/log.scenario";
    {
        std::ofstream s(scenario);
        s << "0.5 usb {\"log\":1}\n" << seconds - 2 << " usb {\"log\":0}\n";
    }
    std::vector<std::string> args = {"--clock",    "fast",  "--for", std::to_string(seconds),
                                     "--scenario", scenario};
    args.insert(args.end(), gpsArgs.begin(), gpsArgs.end());
    const twp_unit::UnitResult run = twp_unit::run_unit(args, dir.path() + "/data", "", 240);
    *err = run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> files = log_files(dir.path() + "/data");
    return files.size() == 1 ? files[0] : "";
}

// Lap times (ms) read from the LapCount and LapTime columns: the LapTime of the
// first line on which LapCount has grown.
std::vector<double> logged_lap_times(const std::string &path, std::string *problem) {
    std::ifstream file(path);
    std::string header;
    std::getline(file, header);
    int countColumn = -1, timeColumn = -1;
    const std::vector<std::string> columns = split(header, ',');
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].compare(0, 11, "\"LapCount\"|") == 0) {
            countColumn = int(i);
        } else if (columns[i].compare(0, 10, "\"LapTime\"|") == 0) {
            timeColumn = int(i);
        }
    }
    std::vector<double> laps;
    if (countColumn < 0 || timeColumn < 0) {
        *problem = "no LapCount/LapTime columns in " + header;
        return laps;
    }
    long lastCount = 0;
    bool waiting = false;
    std::string line;
    while (std::getline(file, line)) {
        const std::vector<std::string> f = split(line, ',');
        if (int(f.size()) <= std::max(countColumn, timeColumn)) {
            continue;
        }
        if (!f[countColumn].empty()) {
            const long count = strtol(f[countColumn].c_str(), nullptr, 10);
            if (count > lastCount) {
                lastCount = count;
                waiting = true;
            }
        }
        if (waiting && !f[timeColumn].empty()) {
            laps.push_back(strtod(f[timeColumn].c_str(), nullptr) * 60000.0);
            waiting = false;
        }
    }
    return laps;
}

}  // namespace

TEST(UnitWithSimulator, LoggedLapTimesAreTheSimulatorsOnAFreshUnit) {
    if (!unit_has_gps_option()) {
        GTEST_SKIP() << "twp with --gps is not built";
    }
    const std::string setting = "sim:laps=3,speed=200";
    GpsSimOptions o;
    std::string error;
    ASSERT_TRUE(gpssim_parse(setting.c_str(), &o, &error)) << error;
    const std::vector<SimLapTiming> expected = gpssim_lap_timing(o, gpssim_target_radius_m(0.0001));
    ASSERT_EQ(expected.size(), 3u);
    const double endS = expected.back().finishUs / 1e6;

    twp_unit::TempDir dir;
    const std::string scenario = dir.path() + "/laps.scenario";
    {
        std::ofstream s(scenario);
        s << "0.5 usb {\"log\":1}\n" << endS + 3 << " usb {\"log\":0}\n";
    }
    const std::string data = dir.path() + "/data";
    const twp_unit::UnitResult run =
        twp_unit::run_unit({"--clock", "fast", "--for", std::to_string(int(endS) + 6), "--gps",
                            setting, "--scenario", scenario},
                           data, "", 240);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> files = log_files(data);
    ASSERT_EQ(files.size(), 1u) << run.err;
    std::string problem;
    const std::vector<double> laps = logged_lap_times(files[0], &problem);
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_EQ(laps.size(), expected.size()) << run.err;
    for (size_t i = 0; i < laps.size(); ++i) {
        // One GPS period, and the 4 decimals of a minute the column holds.
        EXPECT_NEAR(laps[i], expected[i].lap_ms(), 100 + 3) << "lap " << i + 1;
    }
}

TEST(UnitWithSimulator, BadGpsOptionsAreRefused) {
    if (!unit_has_gps_option()) {
        GTEST_SKIP() << "twp with --gps is not built";
    }
    twp_unit::TempDir dir;
    for (const char *bad : {"sim:laps=x", "sim:warp=9", "/nonexistent/recording.nmea"}) {
        const twp_unit::UnitResult run =
            twp_unit::run_unit({"--clock", "fast", "--for", "1", "--gps", bad}, dir.path(), "", 20);
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_NE(run.err.find("--gps"), std::string::npos) << run.err;
    }
}

TEST(UnitWithReplay, ARecordingReplaysAtItsOwnPace) {
    if (!unit_has_gps_option()) {
        GTEST_SKIP() << "twp with --gps is not built";
    }
    // At 1 Hz and at 10 Hz: the unit's UTC channel (the last fix's time carried
    // on by the unit's clock) keeps step with unit time over the whole replay.
    const struct {
        const char *setting;
        int rate;
    } cases[] = {{"sim:rate=1", 1}, {"sim:rate=10", 10}};
    for (const auto &c : cases) {
        const char *setting = c.setting;
        const int rate = c.rate;
        twp_unit::TempDir dir;
        const std::string path = dir.path() + "/drive.nmea";
        {
            std::ofstream f(path, std::ios::binary);
            f << recording(setting, 40 * rate);
        }
        std::string err;
        const std::string log = run_logging({"--gps", path}, 30, dir, &err);
        ASSERT_FALSE(log.empty()) << err;
        const auto pairs = logged_pairs(log, "Interval", "Utc");
        double lo = 1e300, hi = -1e300;
        size_t fixes = 0;
        for (const auto &p : pairs) {
            if (p.second > 0) {
                const double d = p.second - p.first;
                lo = std::min(lo, d);
                hi = std::max(hi, d);
                fixes++;
            }
        }
        ASSERT_GT(fixes, 100u) << setting;
        EXPECT_LT(hi - lo, 150.0) << setting;
        // Cycle 1 of the recording (UTC start + 1 s / rate) is on the wire at 0.1 s.
        const double start = 1780308000000.0 + 1000.0 / rate;
        EXPECT_NEAR(lo, start - 100.0, 150.0) << setting;
        printf("%s: UTC - unit time from %.0f to %.0f ms after the start, %zu fixes\n", setting,
               lo - start, hi - start, fixes);
    }
}

TEST(UnitWithReplay, LoopStartsTheRecordingAgain) {
    if (!unit_has_gps_option()) {
        GTEST_SKIP() << "twp with --gps is not built";
    }
    for (bool loop : {false, true}) {
        twp_unit::TempDir dir;
        const std::string path = dir.path() + "/short.nmea";
        {
            std::ofstream f(path, std::ios::binary);
            f << recording("sim", 100);  // 10 s
        }
        std::vector<std::string> gps = {"--gps", path};
        if (loop) {
            gps.push_back("--gps-loop");
        }
        std::string err;
        const std::string log = run_logging(gps, 25, dir, &err);
        ASSERT_FALSE(log.empty()) << err;
        // The unit's clock never steps back; with the loop the car drives
        // east along the main straight again after the recording's 10 s; without
        // it the last fix stays.
        int stepsBack = 0;
        double last = 0;
        for (const auto &p : logged_pairs(log, "Interval", "Utc")) {
            stepsBack += p.second + 500 < last;
            last = p.second;
        }
        EXPECT_EQ(stepsBack, 0);
        std::set<double> longitudes;
        for (const auto &p : logged_pairs(log, "Interval", "Longitude")) {
            if (p.first > 11000) {
                longitudes.insert(p.second);
            }
        }
        if (loop) {
            EXPECT_GT(longitudes.size(), 20u);
        } else {
            EXPECT_EQ(longitudes.size(), 1u);
        }
    }
}

// Sessions recorded in other receivers' styles replay as the unit's own module
// would have sent them: the laps the simulator drove, within one GPS period.
// Sent as they stand (--gps-verbatim) they give no fix, and twp says why.
TEST(UnitWithReplay, RecordingsOfOtherReceiversGiveTheirLaps) {
    if (!unit_has_gps_option()) {
        GTEST_SKIP() << "twp with --gps is not built";
    }
    for (const ReceiverStyle &style : receiver_styles()) {
        if (style.rate != 10 && style.rate != 5) {
            continue;  // the lap timer's default sample rate suits 5-10 Hz
        }
        const std::string setting = "sim:laps=2,speed=200,rate=" + std::to_string(style.rate);
        GpsSimOptions o;
        std::string error;
        ASSERT_TRUE(gpssim_parse(setting.c_str(), &o, &error)) << error;
        const std::vector<SimLapTiming> expected =
            gpssim_lap_timing(o, gpssim_target_radius_m(0.0001));
        ASSERT_EQ(expected.size(), 2u);
        const double endS = expected.back().finishUs / 1e6 + 3;
        GpsSim sim(o);
        twp_unit::TempDir dir;
        const std::string path = dir.path() + "/session.nmea";
        {
            std::ofstream f(path, std::ios::binary);
            for (uint64_t k = 1; double(sim.cycle_time_us(k)) <= endS * 1e6; ++k) {
                f << restyle(style, sim.cycle(k));
            }
        }
        std::string err;
        const std::string log = run_logging({"--gps", path}, endS + 3, dir, &err);
        ASSERT_FALSE(log.empty()) << err;
        std::string problem;
        const std::vector<double> laps = logged_lap_times(log, &problem);
        ASSERT_TRUE(problem.empty()) << problem;
        ASSERT_EQ(laps.size(), expected.size()) << style.name;
        for (size_t i = 0; i < laps.size(); ++i) {
            EXPECT_NEAR(laps[i], expected[i].lap_ms(), 1000.0 / style.rate + 3)
                << style.name << " lap " << i + 1;
        }
        EXPECT_EQ(err.find("no fix"), std::string::npos) << err;

        if (style.why) {
            twp_unit::TempDir verbatimDir;
            const twp_unit::UnitResult run = twp_unit::run_unit(
                {"--clock", "fast", "--for", "5", "--gps", path, "--gps-verbatim"},
                verbatimDir.path(), "", 60);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_NE(run.err.find("gives the unit no fix as it stands: "), std::string::npos)
                << style.name << ": " << run.err;
            EXPECT_NE(run.err.find(style.why), std::string::npos) << run.err;
        }
    }
}

// The sentences of one module cycle (bodies, without "$" and "*hh"), each
// replaced by what `f` makes of it.
std::string each_sentence(const std::string &cycle,
                          const std::function<std::string(const std::vector<std::string> &)> &f) {
    std::string out;
    std::istringstream in(cycle);
    std::string line;
    while (std::getline(in, line)) {
        const size_t star = line.rfind('*');
        if (line.size() > 7 && star != std::string::npos) {
            out += f(split(line.substr(1, star - 1), ','));
        }
    }
    return out;
}

std::string joined(const std::vector<std::string> &f) {
    std::string body;
    for (size_t i = 0; i < f.size(); ++i) {
        body += (i ? "," : "") + f[i];
    }
    return body;
}

// Recordings whose sentences of one fix carry different times, or whose lines
// start "$$": the unit gets the fixes at the receiver's pace, one epoch at a
// time, and its UTC channel keeps step with unit time, never stepping back.
TEST(UnitWithReplay, EpochsOfMixedTimesAndDoubleDollarLinesKeepThePace) {
    if (!unit_has_gps_option()) {
        GTEST_SKIP() << "twp with --gps is not built";
    }
    using Fields = std::vector<std::string>;
    const struct {
        const char *name;
        int rate;
        std::function<std::string(const Fields &)> restyle;
    } cases[] = {
        {"a ZDA two seconds ahead of GGA and RMC", 1,
         [](const Fields &f) {
             std::string out = nmea_sentence(joined(f));
             if (f[0] == "GPRMC" && f[2] == "A") {
                 const std::string &d = f[9];
                 out += nmea_shift_time(
                     nmea_sentence("GPZDA," + f[1] + "," + d.substr(0, 2) + "," + d.substr(2, 2) +
                                   ",20" + d.substr(4, 2) + ",00,00"),
                     2000);
             }
             return out;
         }},
        {"a GLL 8 ms off the two-decimal GGA and RMC", 10,
         [](const Fields &f) {
             Fields g = f;
             if (g[0] == "GPGGA" || g[0] == "GPRMC") {
                 g[1] = g[1].substr(0, 9);
             }
             std::string out = nmea_sentence(joined(g));
             if (f[0] == "GPGGA" && f[6] != "0") {
                 out = nmea_shift_time(nmea_sentence("GPGLL," + f[2] + "," + f[3] + "," + f[4] +
                                                     "," + f[5] + "," + f[1] + ",A,A"),
                                       8) +
                       out;
             }
             return out;
         }},
        {"every line starting $$", 10,
         [](const Fields &f) { return "$" + nmea_sentence(joined(f)); }},
    };
    for (const auto &c : cases) {
        GpsSimOptions o;
        std::string error;
        ASSERT_TRUE(gpssim_parse(("sim:rate=" + std::to_string(c.rate)).c_str(), &o, &error));
        GpsSim sim(o);
        twp_unit::TempDir dir;
        const std::string path = dir.path() + "/drive.nmea";
        {
            std::ofstream f(path, std::ios::binary);
            for (int k = 1; k <= 40 * c.rate; ++k) {
                f << each_sentence(sim.cycle(uint64_t(k)), c.restyle);
            }
        }
        std::string err;
        const std::string log = run_logging({"--gps", path}, 30, dir, &err);
        ASSERT_FALSE(log.empty()) << err;
        double lo = 1e300, hi = -1e300, last = 0;
        size_t fixes = 0, stepsBack = 0;
        for (const auto &p : logged_pairs(log, "Interval", "Utc")) {
            if (p.second > 0) {
                lo = std::min(lo, p.second - p.first);
                hi = std::max(hi, p.second - p.first);
                stepsBack += p.second < last;
                last = p.second;
                fixes++;
            }
        }
        EXPECT_GT(fixes, 200u) << c.name;
        EXPECT_EQ(stepsBack, 0u) << c.name;
        EXPECT_LT(hi - lo, 1000.0 / c.rate + 50) << c.name;
        // Cycle 1 of the recording (UTC start + 1 s / rate) is on the wire at 0.1 s.
        EXPECT_NEAR(lo, 1780308000000.0 + 1000.0 / c.rate - 100.0, 1000.0 / c.rate + 50) << c.name;
    }
}

// A receiver that rotates its sentence types from second to second (RMC; GLL
// and VTG; RMC; GGA and ZDA): the log's speed never drops to 0 while the car
// drives, satellites, altitude and HDOP never fall back to 0 once a GGA gave
// them, the quality stays one value, and the laps are the simulator's.
TEST(UnitWithReplay, AReceiverThatRotatesItsSentencesLogsNoFalseZeros) {
    if (!unit_has_gps_option()) {
        GTEST_SKIP() << "twp with --gps is not built";
    }
    for (int rate : {1, 5}) {
        const std::string setting =
            "sim:laps=2,speed=160,sats=7,alt=88,end=line,rate=" + std::to_string(rate);
        GpsSimOptions o;
        std::string error;
        ASSERT_TRUE(gpssim_parse(setting.c_str(), &o, &error)) << error;
        const std::vector<SimLapTiming> expected =
            gpssim_lap_timing(o, gpssim_target_radius_m(0.0001));
        ASSERT_EQ(expected.size(), 2u);
        const double endS = expected.back().finishUs / 1e6 + 3;
        GpsSim sim(o);
        twp_unit::TempDir dir;
        const std::string path = dir.path() + "/rotating.nmea";
        {
            std::ofstream f(path, std::ios::binary);
            for (uint64_t k = 1; double(sim.cycle_time_us(k)) <= endS * 1e6; ++k) {
                f << rotating_receiver(sim.cycle(k), k - 1);
            }
        }
        std::string err;
        const std::string log = run_logging({"--gps", path}, endS + 3, dir, &err);
        ASSERT_FALSE(log.empty()) << err;
        const double goMs = o.goS * 1000 + 1000, stopMs = expected.back().finishUs / 1000 - 1000;
        size_t moving = 0, standing = 0;
        for (const auto &p : logged_pairs(log, "Interval", "Speed")) {
            if (p.first > goMs && p.first < stopMs) {
                moving++;
                standing += p.second < 5.0;
            }
        }
        EXPECT_GT(moving, 100u);
        EXPECT_EQ(standing, 0u) << rate << " Hz: records of a moving car with Speed below 5 mph";
        // When the first GGA with a fix is on the wire (cycle 1 at 0.1 s), and
        // a tick for the logger to sample it.
        uint64_t firstGga = 4;
        while (double(sim.cycle_time_us(firstGga)) < o.fixS * 1e6) {
            firstGga += 4;
        }
        const double firstGgaMs =
            double(sim.cycle_time_us(firstGga) - sim.cycle_time_us(1)) / 1000 + 100 + 100;
        for (const char *channel : {"GPSSats", "Altitude", "GPSDOP"}) {
            size_t zeros = 0;
            for (const auto &p : logged_pairs(log, "Interval", channel)) {
                zeros += p.first > firstGgaMs && p.second == 0.0;
            }
            EXPECT_EQ(zeros, 0u) << rate << " Hz: records with " << channel << " 0";
        }
        std::set<double> qualities;
        for (const auto &p : logged_pairs(log, "Interval", "GPSQual")) {
            if (p.first > firstGgaMs) {
                qualities.insert(p.second);
            }
        }
        EXPECT_EQ(qualities, std::set<double>{2.0}) << rate << " Hz";
        std::string problem;
        const std::vector<double> laps = logged_lap_times(log, &problem);
        ASSERT_TRUE(problem.empty()) << problem;
        ASSERT_EQ(laps.size(), expected.size()) << rate << " Hz";
        for (size_t i = 0; i < laps.size(); ++i) {
            printf("%d Hz lap %zu: %.0f ms, simulator %.0f ms\n", rate, i + 1, laps[i],
                   expected[i].lap_ms());
            EXPECT_NEAR(laps[i], expected[i].lap_ms(), 1000.0 / rate + 3)
                << rate << " Hz, lap " << i + 1;
        }
    }
}

TEST(UnitBundledCircuit, AFreshDataDirectoryGetsItOnceWithOrWithoutGps) {
    if (!unit_has_gps_option()) {
        GTEST_SKIP() << "twp with --gps is not built";
    }
    const std::string listing = "{\"getTrackDb\":null}\r";
    const std::string circuit = "{\"trackDb\":{\"size\":1,\"max\":40,\"tracks\":[{\"id\":1000,";
    const std::string empty = "{\"trackDb\":{\"size\":0,\"max\":40,\"tracks\":[]}}";
    for (bool withGps : {false, true}) {
        twp_unit::TempDir dir;
        const std::string data = dir.path() + "/data";
        std::vector<std::string> args = {"--clock", "fast"};
        if (withGps) {
            args.insert(args.end(), {"--gps", "sim"});
        }
        twp_unit::UnitResult run = twp_unit::run_unit(args, data, listing, 30);
        EXPECT_NE(run.out.find(circuit), std::string::npos) << run.out << run.err;
        // Stored once: a factory reset empties the database and it stays empty.
        run = twp_unit::run_unit(args, data, "{\"facReset\":null}\r", 30);
        EXPECT_NE(run.out.find("{\"facReset\":{\"rc\":1}}"), std::string::npos) << run.out;
        run = twp_unit::run_unit(args, data, listing, 30);
        EXPECT_NE(run.out.find(empty), std::string::npos) << run.out << run.err;
    }
}
