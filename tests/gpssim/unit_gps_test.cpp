// The whole unit with the drive simulator on its GPS port: on a fresh data
// directory the bundled circuit is in the track database, the lap timer finds it
// by itself, and the log file's LapCount and LapTime columns hold the lap times
// the simulator says, within one GPS period.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "gps_sim.h"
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
    const std::string spec = "sim:laps=3,speed=200";
    GpsSimOptions o;
    std::string error;
    ASSERT_TRUE(gpssim_parse(spec.c_str(), &o, &error)) << error;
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
                            spec, "--scenario", scenario},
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
