// Lap timing on the whole unit: the drive simulator on the GPS port drives four
// laps of the bundled circuit with slow corners (so the three sectors differ),
// the unit logs from power-on, and the lap columns of the log file are checked
// against what the simulator says the unit must measure: lap count and lap
// times, sector times, elapsed time and distance that start again with every
// lap, the predicted time, and the UTC time. A sample record asked for during
// the run carries the same lap values as the log.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "acceptance.h"
#include "default_circuit.h"
#include "gps_sim.h"
#include "unit_support.h"

using namespace gpsboard;

namespace {

constexpr const char *kSetting = "sim:laps=4,corner=60";
// The same drive with one cycle in twenty reporting no fix.
constexpr const char *kMissedFixesSetting = "sim:laps=4,corner=60,dropout=5,seed=2";
constexpr int kLaps = 4;
constexpr int kSectors = kCircuitSectorPoints + 1;
// One GPS period at the simulator's default 10 Hz, in ms.
constexpr double kPeriodMs = 100.0;
// Half the last of the 4 decimals of a minute the lap time columns hold, in ms.
constexpr double kMinuteRoundMs = 0.00005 * 60000.0;
constexpr double kMilesPerMetre = 0.621371 / 1000.0;
// Half the last of the 3 decimals of a mile the distance column holds, in m.
constexpr double kMileRoundM = 0.0005 / kMilesPerMetre;
// The factory track radius: 0.0001 degrees of latitude.
constexpr double kRadiusDegrees = 0.0001;
// One kernel tick: the resolution of the unit's uptime.
constexpr double kTickMs = 5.0;

// The lap columns of one log line; a field left empty on the line is unset.
struct Row {
    std::optional<double> interval, utc, lapCount, lapTime, sector, sectorTime, predTime, elapsed,
        currentLap, distance, altitude;
    std::string lapCountText, lapTimeText, sectorText, sectorTimeText, currentLapText;
};

const char *const kLapLabels[] = {"Interval",   "Utc",        "LapCount", "LapTime",
                                  "Sector",     "SectorTime", "PredTime", "ElapsedTime",
                                  "CurrentLap", "Distance",   "Altitude"};

// One run of the unit with the simulator, shared by the checks below.
struct Session {
    GpsSimOptions options;
    std::vector<SimLapTiming> expected;  // what the lap timer must measure
    double queryS = 0;                   // unit time of the sample record request
    double lineLagMs = 0;                // longest time from a cycle's start to its end
    std::vector<Row> rows;               // the log file's lines after the header
    std::string out, err, problem;
};

std::optional<double> number(const std::vector<std::string> &f, int column) {
    if (column < 0 || column >= int(f.size()) || f[column].empty()) {
        return std::nullopt;
    }
    return strtod(f[column].c_str(), nullptr);
}

std::string text(const std::vector<std::string> &f, int column) {
    return column >= 0 && column < int(f.size()) ? f[column] : "";
}

void read_log(const std::string &path, Session *run) {
    const std::vector<std::string> lines = acceptance::lines_of(acceptance::read_file(path));
    if (lines.empty()) {
        run->problem = "empty log file " + path;
        return;
    }
    const std::vector<std::string> header = acceptance::split(lines[0], ',');
    int column[std::size(kLapLabels)];
    for (size_t l = 0; l < std::size(kLapLabels); ++l) {
        column[l] = -1;
        const std::string prefix = std::string("\"") + kLapLabels[l] + "\"|";
        for (size_t i = 0; i < header.size(); ++i) {
            if (header[i].rfind(prefix, 0) == 0) {
                column[l] = int(i);
            }
        }
        if (column[l] < 0) {
            run->problem = std::string("no ") + kLapLabels[l] + " column in " + lines[0];
            return;
        }
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = acceptance::split(lines[i], ',');
        if (f.size() != header.size()) {
            run->problem = "line " + std::to_string(i + 1) + " has " + std::to_string(f.size()) +
                           " fields, the header " + std::to_string(header.size());
            return;
        }
        Row r;
        r.interval = number(f, column[0]);
        r.utc = number(f, column[1]);
        r.lapCount = number(f, column[2]);
        r.lapTime = number(f, column[3]);
        r.sector = number(f, column[4]);
        r.sectorTime = number(f, column[5]);
        r.predTime = number(f, column[6]);
        r.elapsed = number(f, column[7]);
        r.currentLap = number(f, column[8]);
        r.distance = number(f, column[9]);
        r.altitude = number(f, column[10]);
        r.lapCountText = text(f, column[2]);
        r.lapTimeText = text(f, column[3]);
        r.sectorText = text(f, column[4]);
        r.sectorTimeText = text(f, column[5]);
        r.currentLapText = text(f, column[8]);
        run->rows.push_back(r);
    }
}

// The unit takes a fix when the last sentence of its cycle has come in over the
// 38400 baud line, so the unit's clock runs behind the simulator's by up to the
// longest cycle on the line, counted from the cycle's own start (at 10 Hz the
// once-a-second cycle with the satellite sentences outlasts its period and
// delays the next).
double longest_cycle_ms(const GpsSimOptions &options) {
    GpsSim sim(options);
    const double byteMs = 10 * 1000.0 / 38400;
    double lineFreeMs = 0, longest = 0;
    for (uint64_t k = 0; k < uint64_t(5 * options.rateHz); ++k) {
        const double startMs = double(sim.cycle_time_us(k)) / 1000.0;
        lineFreeMs = std::max(lineFreeMs, startMs) + double(sim.cycle(k).size()) * byteMs;
        longest = std::max(longest, lineFreeMs - startMs);
    }
    return longest;
}

// `firstInput`, when given, goes to the unit's USB port in a first short run.
Session make_session(const char *setting, const std::string &firstInput = "") {
    Session run;
    std::string error;
    if (!gpssim_parse(setting, &run.options, &error)) {
        run.problem = error;
        return run;
    }
    run.expected = gpssim_lap_timing(run.options, gpssim_target_radius_m(kRadiusDegrees));
    run.lineLagMs = longest_cycle_ms(run.options);
    if (run.expected.size() != size_t(kLaps)) {
        run.problem = "the simulator drives " + std::to_string(run.expected.size()) + " laps";
        return run;
    }
    // The sample record is asked for in the middle of the first sector of lap 3.
    const SimLapTiming &third = run.expected[2];
    run.queryS = floor((third.startUs + third.sectorUs[0]) / 2 / 1e5) / 10;
    const double endS = run.expected.back().finishUs / 1e6;

    twp_unit::TempDir dir;
    const std::string scenario = dir.path() + "/laps.scenario";
    {
        std::ofstream s(scenario);
        s << "0.5 usb {\"log\":1}\n"
          << run.queryS << " usb {\"s\":{\"meta\":1}}\n"
          << endS + 3 << " usb {\"log\":0}\n";
    }
    const std::string data = dir.path() + "/data";
    if (!firstInput.empty()) {
        const twp_unit::UnitResult first = acceptance::session(data, firstInput, 1);
        if (first.exitCode != 0) {
            run.problem = "the first run exited with " + std::to_string(first.exitCode);
            return run;
        }
        run.out = first.out;
    }
    const twp_unit::UnitResult unit =
        twp_unit::run_unit({"--clock", "fast", "--for", std::to_string(int(endS) + 6), "--gps",
                            setting, "--scenario", scenario},
                           data, "", 240);
    run.out += unit.out;
    run.err = unit.err;
    if (unit.exitCode != 0) {
        run.problem = "twp exited with " + std::to_string(unit.exitCode) + ": " + unit.err;
        return run;
    }
    read_log(data + "/sdcard/tw_0.log", &run);
    return run;
}

class LapTiming : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::ifstream(twp_unit::twp_binary())) {
            GTEST_SKIP() << "twp is not built";
        }
        session_ = &load();
        ASSERT_TRUE(session_->problem.empty()) << session_->problem;
        ASSERT_FALSE(session_->rows.empty());
    }

    virtual const Session &load() const {
        static const Session run = make_session(kSetting);
        return run;
    }
    const Session &session() const { return *session_; }
    const SimLapTiming &lap(int n) const { return session_->expected[n - 1]; }

    // The lines that carry the 10 Hz lap channels (every one of them set).
    std::vector<const Row *> lap_rows() const {
        std::vector<const Row *> rows;
        for (const Row &r : session_->rows) {
            if (r.currentLap) {
                rows.push_back(&r);
            }
        }
        return rows;
    }
    // The lap channel lines of lap n (CurrentLap n).
    std::vector<const Row *> rows_of_lap(int n) const {
        std::vector<const Row *> rows;
        for (const Row *r : lap_rows()) {
            if (*r->currentLap == n) {
                rows.push_back(r);
            }
        }
        return rows;
    }

  private:
    const Session *session_ = nullptr;
};

double minutes_to_ms(double minutes) {
    return minutes * 60000.0;
}

TEST_F(LapTiming, EveryLapChannelIsLoggedAtItsRate) {
    // The clocks on every line, the lap channels together at 10 Hz, the
    // prediction at 5 Hz on lines that carry the lap channels too.
    size_t lapLines = 0, predLines = 0;
    for (const Row &r : session().rows) {
        ASSERT_TRUE(r.interval && r.utc);
        const bool lapSet = r.lapCount && r.lapTime && r.sector && r.sectorTime && r.elapsed &&
                            r.currentLap && r.distance;
        const bool lapUnset = !r.lapCount && !r.lapTime && !r.sector && !r.sectorTime &&
                              !r.elapsed && !r.currentLap && !r.distance;
        ASSERT_TRUE(lapSet || lapUnset) << "at " << *r.interval;
        ASSERT_TRUE(lapSet || !r.predTime) << "at " << *r.interval;
        lapLines += lapSet;
        predLines += bool(r.predTime);
    }
    const double seconds = (*session().rows.back().interval - *session().rows[0].interval) / 1000;
    EXPECT_NEAR(double(lapLines), seconds * 10, 2);
    EXPECT_NEAR(double(predLines), seconds * 5, 2);
}

TEST_F(LapTiming, AltitudeIsLoggedInTheFeetItsChannelIsLabelledIn) {
    // The receiver reports metres; the factory channel says "Feet".
    const double feet = session().options.altitudeM / 0.3048;
    size_t fixes = 0;
    for (const Row &r : session().rows) {
        if (r.altitude && *r.altitude != 0.0) {
            EXPECT_NEAR(*r.altitude, feet, 0.1) << "at " << *r.interval;
            fixes++;
        }
    }
    EXPECT_GT(fixes, 100u);
}

TEST_F(LapTiming, LapCountStepsOncePerLapWithTheSimulatorsLapTimes) {
    const std::vector<const Row *> rows = lap_rows();
    // The count starts at 0 with no lap time, and steps by one at each finish.
    ASSERT_EQ(*rows.front()->lapCount, 0);
    std::vector<size_t> steps;  // index of the first line of each new count
    for (size_t i = 1; i < rows.size(); ++i) {
        const double before = *rows[i - 1]->lapCount, now = *rows[i]->lapCount;
        ASSERT_TRUE(now == before || now == before + 1) << before << " -> " << now;
        if (now != before) {
            steps.push_back(i);
        }
    }
    ASSERT_EQ(steps.size(), size_t(kLaps));
    for (size_t i = 0; i < steps[0]; ++i) {
        ASSERT_EQ(*rows[i]->lapTime, 0.0) << "line " << i;
    }
    for (int n = 1; n <= kLaps; ++n) {
        // The lap time stays the same from the finish until the next one.
        const size_t from = steps[n - 1], to = n < kLaps ? steps[n] : rows.size();
        for (size_t i = from; i < to; ++i) {
            ASSERT_EQ(rows[i]->lapTimeText, rows[from]->lapTimeText) << "lap " << n;
        }
        EXPECT_NEAR(minutes_to_ms(*rows[from]->lapTime), lap(n).lap_ms(),
                    kPeriodMs + kMinuteRoundMs)
            << "lap " << n;
    }
    // The flying laps are driven the same way: their times are one period
    // apart at most.
    for (int n = 3; n <= kLaps; ++n) {
        EXPECT_NEAR(*rows[steps[n - 1]]->lapTime, *rows[steps[1]]->lapTime,
                    (kPeriodMs + 2 * kMinuteRoundMs) / 60000.0)
            << "lap " << n;
    }
}

TEST_F(LapTiming, SectorTimesAreTheSimulatorsAndAddUpToTheLapTime) {
    // Before the first lap there is no sector; then each lap runs 0, 1, 2.
    for (const Row *r : rows_of_lap(0)) {
        ASSERT_EQ(*r->sector, -1);
        ASSERT_EQ(*r->sectorTime, 0);
    }
    for (int n = 1; n <= kLaps; ++n) {
        const std::vector<const Row *> rows = rows_of_lap(n), next = rows_of_lap(n + 1);
        ASSERT_FALSE(rows.empty()) << "lap " << n;
        ASSERT_FALSE(next.empty()) << "lap " << n + 1;
        std::vector<double> seen;
        double sectorMs[kSectors] = {};
        for (const Row *r : rows) {
            if (seen.empty() || seen.back() != *r->sector) {
                seen.push_back(*r->sector);
            }
            // The time of sector k is shown from reaching sector point k on.
            if (*r->sector >= 1) {
                sectorMs[int(*r->sector) - 1] = minutes_to_ms(*r->sectorTime);
            }
        }
        EXPECT_EQ(seen, (std::vector<double>{0, 1, 2})) << "lap " << n;
        // The last sector ends at the finish: its time is on the next lap's lines.
        ASSERT_EQ(*next.front()->sector, 0) << "lap " << n + 1;
        for (const Row *r : next) {
            if (*r->sector == 0) {
                sectorMs[kSectors - 1] = minutes_to_ms(*r->sectorTime);
            }
        }
        double sum = 0;
        for (int k = 0; k < kSectors; ++k) {
            EXPECT_NEAR(sectorMs[k], lap(n).sector_ms(k), kPeriodMs + kMinuteRoundMs)
                << "lap " << n << " sector " << k + 1;
            sum += sectorMs[k];
        }
        // Each of the four numbers rounds to the last decimal on its own.
        const double lapMs = minutes_to_ms(*next.front()->lapTime);
        EXPECT_NEAR(sum, lapMs, 4 * kMinuteRoundMs + 0.5) << "lap " << n;
    }
    // The slow corners make the three sectors differ.
    EXPECT_GT(fabs(lap(2).sector_ms(1) - lap(2).sector_ms(2)), 10 * kPeriodMs);
}

TEST_F(LapTiming, ElapsedTimeAndDistanceStartAgainWithEveryLap) {
    for (const Row *r : rows_of_lap(0)) {
        ASSERT_EQ(*r->elapsed, 0);
        ASSERT_EQ(*r->distance, 0);
    }
    const double lapM = circuit_length();
    for (int n = 1; n <= kLaps; ++n) {
        const std::vector<const Row *> rows = rows_of_lap(n);
        ASSERT_FALSE(rows.empty()) << "lap " << n;
        for (size_t i = 1; i < rows.size(); ++i) {
            ASSERT_GE(*rows[i]->elapsed, *rows[i - 1]->elapsed) << "lap " << n;
            ASSERT_GE(*rows[i]->distance, *rows[i - 1]->distance) << "lap " << n;
        }
        if (n > 1) {
            // A flying lap starts at the update that finishes the one before.
            EXPECT_LE(minutes_to_ms(*rows.front()->elapsed), kPeriodMs + kMinuteRoundMs)
                << "lap " << n;
            const double speed = session().options.speedKmh / 3.6;
            EXPECT_LE(*rows.front()->distance / kMilesPerMetre,
                      speed * kPeriodMs / 1000 + kMileRoundM)
                << "lap " << n;
        }
        // The elapsed time is the time since the lap's start, as of the last
        // fix: behind by the fix's way over the line, up to one period for the
        // fix to come and up to one for the start to be seen. The first lap
        // starts at the update that sees the launch, timed from the moment the
        // car entered the start circle: that update shows 0.
        size_t from = 0;
        while (n == 1 && from < rows.size() && *rows[from]->elapsed == 0) {
            from++;
        }
        EXPECT_LE(from, 2u);
        for (size_t i = from; i < rows.size(); ++i) {
            const double sinceStart = *rows[i]->interval - lap(n).startUs / 1000;
            const double late = sinceStart - minutes_to_ms(*rows[i]->elapsed);
            EXPECT_GE(late, -kMinuteRoundMs) << "lap " << n << " at " << *rows[i]->interval;
            EXPECT_LE(late, 2 * kPeriodMs + session().lineLagMs + kTickMs + kMinuteRoundMs)
                << "lap " << n << " at " << *rows[i]->interval;
        }
        // The last update before the finish: one period before it, the lap
        // nearly driven. A flying lap is measured from the update that finishes
        // the lap before (up to one period inside the finish circle) to one
        // update before the one that finishes it; the first, launched, from the
        // start point on.
        const Row &last = *rows.back();
        EXPECT_NEAR(minutes_to_ms(*last.elapsed), lap(n).lap_ms() - kPeriodMs,
                    kPeriodMs + 2 * kMinuteRoundMs)
            << "lap " << n;
        const double stepM = session().options.speedKmh / 3.6 * kPeriodMs / 1000;
        const double shortM = n == 1 ? gpssim_target_radius_m(kRadiusDegrees) : 0.0;
        const double lastM = *last.distance / kMilesPerMetre;
        EXPECT_LE(lastM, lapM - shortM + kMileRoundM) << "lap " << n;
        EXPECT_GE(lastM, lapM - shortM - 2 * stepM - kMileRoundM) << "lap " << n;
    }
}

TEST_F(LapTiming, PredictionWaitsForTheFirstLapThenTracksTheLapBeingDriven) {
    size_t predictions = 0;
    for (const Row *r : lap_rows()) {
        if (r->predTime && *r->lapCount == 0) {
            ASSERT_EQ(*r->predTime, 0.0) << "at " << r->interval.value_or(-1);
            predictions++;
        }
    }
    EXPECT_GT(predictions, 100u);
    for (int n = 2; n <= kLaps; ++n) {
        const double lapMs = lap(n).lap_ms();
        size_t checked = 0;
        bool predicting = false;
        for (const Row *r : rows_of_lap(n)) {
            if (!r->predTime) {
                continue;
            }
            const double predMs = minutes_to_ms(*r->predTime);
            // A new lap forgets the last prediction; while the car is still at
            // the line, where the fastest lap's trace both begins and ends, none
            // is believed and the channel may read 0. From then on there is a
            // believable one all through the lap.
            if (!predicting && predMs == 0) {
                ASSERT_LT(minutes_to_ms(*r->elapsed), 0.02 * lapMs) << "lap " << n;
                continue;
            }
            predicting = true;
            ASSERT_GT(predMs, 0.5 * lapMs) << "lap " << n;
            ASSERT_LT(predMs, 1.5 * lapMs) << "lap " << n;
            // From the third lap on the fastest lap is a flying lap driven the
            // same way: the prediction is the lap time all the way round. On the
            // second it reaches the lap time towards the end of the lap.
            if (n > 2 || minutes_to_ms(*r->elapsed) > 0.9 * lapMs) {
                EXPECT_NEAR(predMs, lapMs, 2 * kPeriodMs)
                    << "lap " << n << " at " << minutes_to_ms(*r->elapsed);
                checked++;
            }
        }
        EXPECT_GT(checked, 10u) << "lap " << n;
    }
}

TEST_F(LapTiming, UtcIsTheSimulatorsClock) {
    // 0 until the first fix; then the fix's time carried on by the unit's clock
    // from the moment the unit took the fix: behind the simulator's time by the
    // fix's way over the line, mostly within one period.
    std::vector<double> lags;
    double previousUtc = 0;
    for (const Row &r : session().rows) {
        // The clock never steps back, though the simulator's once-a-second cycle
        // with satellite sentences reaches the unit later than the others.
        EXPECT_GE(*r.utc, previousUtc) << "at " << *r.interval;
        previousUtc = *r.utc;
        if (*r.interval < session().options.fixS * 1000) {
            EXPECT_EQ(*r.utc, 0) << "before the first fix, at " << *r.interval;
        } else if (*r.interval >= session().options.fixS * 1000 + 1000) {
            const double lag = double(session().options.startMs) + *r.interval - *r.utc;
            EXPECT_GE(lag, -kTickMs) << "at " << *r.interval;
            EXPECT_LE(lag, session().lineLagMs + kTickMs) << "at " << *r.interval;
            lags.push_back(lag);
        }
    }
    ASSERT_GT(lags.size(), 3000u);
    std::sort(lags.begin(), lags.end());
    EXPECT_LT(lags[lags.size() * 9 / 10], kPeriodMs);
}

// The value texts of the channels of an `s` record with its description, by
// channel name; empty when the reply is not there.
std::vector<std::pair<std::string, std::string>> sample_record(const std::string &out) {
    std::vector<std::pair<std::string, std::string>> values;
    const size_t at = out.find("{\"s\":{\"t\":0,\"meta\":[");
    if (at == std::string::npos) {
        return values;
    }
    const size_t data = out.find("],\"d\":[", at);
    const size_t end = out.find("]}}", data);
    if (data == std::string::npos || end == std::string::npos) {
        return values;
    }
    std::vector<std::string> names;
    const std::string key = "{\"nm\":\"";
    for (size_t p = out.find(key, at); p < data; p = out.find(key, p + 1)) {
        const size_t from = p + key.size();
        names.push_back(out.substr(from, out.find('"', from) - from));
    }
    const size_t from = data + 7;
    const std::vector<std::string> d = acceptance::split(out.substr(from, end - from), ',');
    // Every channel is sampled for the request: one mask word with all bits set.
    if (names.empty() || names.size() > 32 || d.size() != names.size() + 1 ||
        strtoul(d.back().c_str(), nullptr, 10) != (1ul << names.size()) - 1) {
        return values;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        values.emplace_back(names[i], d[i]);
    }
    return values;
}

TEST_F(LapTiming, ASampleRecordCarriesTheLogsLapValues) {
    const auto record = sample_record(session().out);
    ASSERT_FALSE(record.empty()) << session().out;
    auto value = [&](const char *name) {
        for (const auto &v : record) {
            if (v.first == name) {
                return v.second;
            }
        }
        ADD_FAILURE() << "no " << name << " in the sample record";
        return std::string();
    };
    const double at = strtod(value("Interval").c_str(), nullptr);
    EXPECT_NEAR(at, session().queryS * 1000, 50);
    // The log lines on either side of the request that carry every lap
    // channel (the prediction's lines).
    const Row *before = nullptr, *after = nullptr;
    for (const Row &r : session().rows) {
        if (r.predTime && *r.interval <= at) {
            before = &r;
        }
        if (r.predTime && *r.interval >= at && !after) {
            after = &r;
        }
    }
    ASSERT_TRUE(before && after);
    // Mid-sector: the counts and the last times are those of both lines.
    for (const Row *r : {before, after}) {
        EXPECT_EQ(value("LapCount"), r->lapCountText);
        EXPECT_EQ(value("LapTime"), r->lapTimeText);
        EXPECT_EQ(value("Sector"), r->sectorText);
        EXPECT_EQ(value("SectorTime"), r->sectorTimeText);
        EXPECT_EQ(value("CurrentLap"), r->currentLapText);
    }
    EXPECT_EQ(value("CurrentLap"), "3");
    EXPECT_EQ(value("LapCount"), "2");
    // The running values lie between those of the two lines.
    const struct {
        const char *name;
        std::optional<double> Row::*field;
        double slack;
    } running[] = {{"ElapsedTime", &Row::elapsed, 0.0001},
                   {"Distance", &Row::distance, 0.001},
                   {"Utc", &Row::utc, 0},
                   {"PredTime", &Row::predTime, 0.002}};
    for (const auto &c : running) {
        const double v = strtod(value(c.name).c_str(), nullptr);
        const double a = *(before->*c.field), b = *(after->*c.field);
        EXPECT_GE(v, std::min(a, b) - c.slack) << c.name;
        EXPECT_LE(v, std::max(a, b) + c.slack) << c.name;
    }
}

class LapTimingWithMissedFixes : public LapTiming {
  protected:
    const Session &load() const override {
        static const Session run = make_session(kMissedFixesSetting);
        return run;
    }
};

TEST_F(LapTimingWithMissedFixes, LapsAndDistancesHold) {
    // A cycle without a fix hands the last fix on to the lap timer again: the
    // laps are still counted once and timed, and the distance of each lap is
    // still the lap's length, the segment before a missed fix counted once.
    const double stepM = session().options.speedKmh / 3.6 * kPeriodMs / 1000;
    const double lapM = circuit_length();
    for (int n = 1; n <= kLaps; ++n) {
        const std::vector<const Row *> rows = rows_of_lap(n), next = rows_of_lap(n + 1);
        ASSERT_FALSE(rows.empty()) << "lap " << n;
        ASSERT_FALSE(next.empty()) << "lap " << n + 1;
        EXPECT_EQ(*rows.back()->lapCount, n - 1);
        EXPECT_EQ(*next.front()->lapCount, n);
        // A missed fix at the start or the finish makes it one period later.
        EXPECT_NEAR(minutes_to_ms(*next.front()->lapTime), lap(n).lap_ms(),
                    2 * kPeriodMs + kMinuteRoundMs)
            << "lap " << n;
        if (n > 1) {
            EXPECT_LE(*rows.front()->distance / kMilesPerMetre, 2 * stepM + kMileRoundM)
                << "lap " << n;
        }
        const double shortM = n == 1 ? gpssim_target_radius_m(kRadiusDegrees) : 0.0;
        const double lastM = *rows.back()->distance / kMilesPerMetre;
        EXPECT_LE(lastM, lapM - shortM + stepM + kMileRoundM) << "lap " << n;
        EXPECT_GE(lastM, lapM - shortM - 3 * stepM - kMileRoundM) << "lap " << n;
    }
}

// The bundled circuit stored again without its sector points ("sec":[]): the
// laps are timed as before, and with no sector point there is no sector, however
// many fixes fall inside the start/finish circle.
class LapTimingWithoutSectorPoints : public LapTiming {
  protected:
    const Session &load() const override {
        std::string track = default_circuit_track_json();
        const size_t sec = track.find("\"sec\":[");
        track = track.substr(0, sec) + "\"sec\":[]}";
        static const Session run = make_session(
            kSetting, "{\"addTrackDb\":{\"mode\":2,\"index\":0,\"track\":" + track + "}}\r");
        return run;
    }
};

TEST_F(LapTimingWithoutSectorPoints, LapsAreTimedAndTheSectorStaysZero) {
    EXPECT_NE(std::string::npos, session().out.find("{\"addTrackDb\":{\"rc\":1}}"))
        << session().out;
    for (int n = 1; n <= kLaps; ++n) {
        const std::vector<const Row *> rows = rows_of_lap(n), next = rows_of_lap(n + 1);
        ASSERT_FALSE(rows.empty()) << "lap " << n;
        ASSERT_FALSE(next.empty()) << "lap " << n + 1;
        for (const Row *r : rows) {
            ASSERT_EQ(*r->sector, 0) << "lap " << n;
            ASSERT_EQ(*r->sectorTime, 0) << "lap " << n;
        }
        EXPECT_EQ(*next.front()->lapCount, n);
        EXPECT_NEAR(minutes_to_ms(*next.front()->lapTime), lap(n).lap_ms(),
                    kPeriodMs + kMinuteRoundMs)
            << "lap " << n;
    }
}

// A recording whose receiver clock steps back 52 minutes in the middle of lap 2
// (as between two sessions of one receiver), replayed from a file: every lap is
// still counted and timed, and ElapsedTime never goes below 0.
TEST(LapTimingOverAClockStep, LapsGoOnAfterTheReceiversClockStepsBack) {
    if (!std::ifstream(twp_unit::twp_binary())) {
        GTEST_SKIP() << "twp is not built";
    }
    GpsSimOptions options;
    std::string error;
    ASSERT_TRUE(gpssim_parse(kSetting, &options, &error)) << error;
    const std::vector<SimLapTiming> expected =
        gpssim_lap_timing(options, gpssim_target_radius_m(kRadiusDegrees));
    ASSERT_EQ(expected.size(), size_t(kLaps));
    GpsSimOptions earlier = options;
    earlier.startMs -= 52 * 60000;
    GpsSim sim(options), stepped(earlier);
    const uint64_t stepAtUs = uint64_t((expected[1].startUs + expected[1].finishUs) / 2);
    const uint64_t endUs = uint64_t(expected.back().finishUs) + 3000000;
    std::string text;
    for (uint64_t k = 0; sim.cycle_time_us(k) < endUs; ++k) {
        text += sim.cycle_time_us(k) < stepAtUs ? sim.cycle(k) : stepped.cycle(k);
    }
    twp_unit::TempDir dir;
    const std::string nmea = dir.path() + "/two-clocks.nmea";
    std::ofstream(nmea) << text;
    const std::string scenario = dir.path() + "/log.scenario";
    std::ofstream(scenario) << "0.5 usb {\"log\":1}\n";
    const std::string data = dir.path() + "/data";
    const twp_unit::UnitResult unit = twp_unit::run_unit(
        {"--clock", "fast", "--for", std::to_string(int(endUs / 1000000) + 2), "--gps", nmea,
         "--scenario", scenario},
        data, "", 240);
    ASSERT_EQ(0, unit.exitCode) << unit.err;
    Session run;
    read_log(data + "/sdcard/tw_0.log", &run);
    ASSERT_TRUE(run.problem.empty()) << run.problem;
    double lastCount = 0;
    std::vector<double> lapTimes;
    for (const Row &r : run.rows) {
        if (!r.currentLap) {
            continue;
        }
        ASSERT_GE(*r.elapsed, 0) << "lap " << *r.currentLap;
        if (*r.lapCount != lastCount) {
            ASSERT_EQ(*r.lapCount, lastCount + 1);
            lastCount = *r.lapCount;
            lapTimes.push_back(minutes_to_ms(*r.lapTime));
        }
    }
    ASSERT_EQ(lapTimes.size(), size_t(kLaps));
    for (int n = 0; n < kLaps; ++n) {
        EXPECT_NEAR(lapTimes[n], expected[n].lap_ms(), kPeriodMs + kMinuteRoundMs) << "lap " << n + 1;
    }
}

}  // namespace
