// The configuration, the two stores and logging on the whole unit, as a host
// sees them: defaults written once on a fresh data directory, a minute of
// logging on the SD card with the factory channels, the stream's channel
// description, settings that survive a reset and a restart only when flashed,
// the factory reset, and uploads of tracks and a script read back unchanged.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acceptance.h"
#include "unit_support.h"

namespace {

using acceptance::count_of;
using acceptance::lines_of;
using acceptance::read_file;
using acceptance::session;
using acceptance::split;

// The factory channels in record order, with the texts the unit writes for
// their range in the log header and the channel description.
struct Channel {
    const char *label, *units, *min, *max;
    int precision, hz;
};
const Channel kFactoryChannels[] = {
    {"Interval", "ms", "0", "0", 0, 1},
    {"Utc", "ms", "0", "0", 0, 1},
    {"Battery", "Volts", "0.0", "20.0", 2, 1},
    {"AccelX", "G", "-3.0", "3.0", 2, 25},
    {"AccelY", "G", "-3.0", "3.0", 2, 25},
    {"AccelZ", "G", "-3.0", "3.0", 2, 25},
    {"Yaw", "Deg/Sec", "-300.0", "300.0", 1, 25},
    {"Latitude", "Degrees", "-180.0", "180.0", 6, 10},
    {"Longitude", "Degrees", "-180.0", "180.0", 6, 10},
    {"Speed", "MPH", "0.0", "150.0", 2, 10},
    {"Distance", "Miles", "0.0", "0.0", 3, 10},
    {"Altitude", "Feet", "0.0", "4000.0", 1, 10},
    {"GPSSats", "", "0", "20", 0, 10},
    {"GPSQual", "", "0", "5", 0, 10},
    {"GPSDOP", "", "0.0", "20.0", 1, 10},
    {"LapCount", "", "0", "0", 0, 10},
    {"LapTime", "Min", "0.0", "0.0", 4, 10},
    {"Sector", "", "0.0", "0.0", 4, 10},
    {"SectorTime", "Min", "0.0", "0.0", 4, 10},
    {"PredTime", "Min", "0.0", "0.0", 4, 5},
    {"ElapsedTime", "Min", "0.0", "0.0", 4, 10},
    {"CurrentLap", "", "0", "0", 0, 10},
};
constexpr size_t kChannels = sizeof kFactoryChannels / sizeof kFactoryChannels[0];
static_assert(kChannels == 22);

std::string factory_header() {
    std::string header;
    for (const Channel &c : kFactoryChannels) {
        header += std::string(header.empty() ? "" : ",") + "\"" + c.label + "\"|\"" + c.units +
                  "\"|" + c.min + "|" + c.max + "|" + std::to_string(c.hz);
    }
    return header;
}

std::string factory_meta() {
    std::string meta = "\"meta\":[";
    for (const Channel &c : kFactoryChannels) {
        meta += std::string(meta.back() == '[' ? "" : ",") + "{\"nm\":\"" + c.label +
                "\",\"ut\":\"" + c.units + "\",\"min\":" + c.min + ",\"max\":" + c.max +
                ",\"prec\":" + std::to_string(c.precision) + ",\"sr\":" + std::to_string(c.hz) +
                "}";
    }
    return meta + "]";
}

// --- Defaults -------------------------------------------------------------

TEST(FreshUnit, WritesItsDefaultsOnceAndKeepsThemOnTheNextStart) {
    twp_unit::TempDir dir;
    const twp_unit::UnitResult first = session(dir.path(), "", 1);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string log = first.err;
    for (const char *text : {"major/minor version changed", "flashing default config: win",
                             "flashing default tracks...win", "flashing default script...win"}) {
        EXPECT_EQ(count_of(log, text), 1u) << text << "\n" << log;
    }
    EXPECT_LT(log.find("major/minor version changed"), log.find("flashing default config: win"));

    const twp_unit::UnitResult second = session(dir.path(), "", 1);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    for (const char *text : {"major/minor version changed", "flashing default"}) {
        EXPECT_EQ(second.err.find(text), std::string::npos) << text << "\n" << second.err;
    }
}

// --- Logging ----------------------------------------------------------------

// The rate codes of the factory channels, in ticks: the columns a record line
// fills on tick `tick` (the two time channels are always sampled).
bool due(size_t column, long tick) {
    const int hz = kFactoryChannels[column].hz;
    return column < 2 || tick % (200 / hz) == 0;
}

// Runs the unit for `seconds` of unit time with the host requests of
// `scenario` ("SECONDS usb TEXT" lines) on its USB port.
twp_unit::UnitResult run_scenario(const std::string &dataDir, const std::string &scenario,
                                  double seconds) {
    twp_unit::TempDir scratch;
    const std::string path = scratch.path() + "/scenario.txt";
    FILE *f = fopen(path.c_str(), "w");
    fputs(scenario.c_str(), f);
    fclose(f);
    return twp_unit::run_unit(
        {"--clock", "fast", "--for", std::to_string(seconds), "--scenario", path, "--log-stderr"},
        dataDir, "", 90);
}

TEST(Logging, AMinuteOfTheFactoryChannelsAndTheNextRunsFile) {
    twp_unit::TempDir dir;
    const twp_unit::UnitResult run =
        run_scenario(dir.path(), "1 usb {\"log\":1}\n61 usb {\"log\":0}\n", 62);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string card = dir.path() + "/sdcard/";
    const std::string first = read_file(card + "tw_0.log");
    const std::vector<std::string> lines = lines_of(first);
    ASSERT_FALSE(lines.empty()) << run.err;
    EXPECT_EQ(lines[0], factory_header());

    // 30 lines a second: every tick on which a 25 Hz or a 10 Hz channel falls due.
    ASSERT_EQ(lines.size(), 1u + 60 * 30);
    EXPECT_NE(run.err.find("Logging: wrote 1800"), std::string::npos) << run.err;
    long previous = -1;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split(lines[i], ',');
        ASSERT_EQ(f.size(), kChannels) << "line " << i << ": " << lines[i];
        const long ms = strtol(f[0].c_str(), nullptr, 10);
        ASSERT_EQ(ms % 5, 0) << lines[i];
        const long tick = ms / 5;
        if (previous >= 0) {
            // No due tick is skipped between two lines.
            long next = previous + 1;
            while (next % 8 != 0 && next % 20 != 0) {
                ++next;
            }
            ASSERT_EQ(tick, next) << "line " << i << ": " << lines[i];
        }
        previous = tick;
        for (size_t c = 0; c < kChannels; ++c) {
            EXPECT_EQ(!f[c].empty(), due(c, tick))
                << kFactoryChannels[c].label << " on line " << i << ": " << lines[i];
        }
        EXPECT_EQ(f[1], "0") << "no GPS time yet";
        if (due(2, tick)) {
            EXPECT_EQ(f[2], "12.6") << "the battery input's default";
        }
    }
    EXPECT_NEAR(previous * 5, 61000, 50) << "the run ends with the stop request";

    // The next run, after a restart of the unit, writes the next file and leaves
    // the first alone.
    const twp_unit::UnitResult again =
        run_scenario(dir.path(), "1 usb {\"log\":1}\n2 usb {\"log\":0}\n", 3);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(read_file(card + "tw_0.log"), first);
    const std::vector<std::string> next = lines_of(read_file(card + "tw_1.log"));
    ASSERT_EQ(next.size(), 1u + 30) << again.err;
    EXPECT_EQ(next[0], factory_header());
    EXPECT_FALSE(std::filesystem::exists(card + "tw_2.log"));
}

// Every line of a log whole: the header's number of fields and a line end.
void expect_whole_lines(const std::string &log, const std::string &why) {
    ASSERT_FALSE(log.empty()) << why;
    EXPECT_EQ(log.back(), '\n') << why << ": the last line is cut";
    const std::vector<std::string> lines = lines_of(log);
    ASSERT_GT(lines.size(), 10u) << why;
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(split(lines[i], ',').size(), kChannels) << why << ", line " << i << ": " << lines[i];
    }
}

// Stopping the unit while it logs is an orderly power-down: it stops logging as
// the button would and closes the file, so no line is cut.
TEST(Logging, StoppingTheUnitWhileLoggingLeavesEveryLineWhole) {
    {
        twp_unit::TempDir dir;
        const twp_unit::UnitResult run = run_scenario(dir.path(), "1 usb {\"log\":1}\n", 20.003);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        expect_whole_lines(read_file(dir.path() + "/sdcard/tw_0.log"), "end of --for");
        EXPECT_NE(run.err.find("Logging: wrote"), std::string::npos) << run.err;
    }
    for (int sig : {SIGTERM, SIGINT}) {
        twp_unit::TempDir dir, scratch;
        const std::string scenario = scratch.path() + "/log.scenario";
        {
            FILE *f = fopen(scenario.c_str(), "w");
            fputs("0.2 usb {\"log\":1}\n", f);
            fclose(f);
        }
        twp_unit::UnitProcess unit(dir.path());
        ASSERT_TRUE(unit.start({"--clock", "realtime", "--scenario", scenario, "--log-stderr"}));
        usleep(1500 * 1000);
        unit.send_signal(sig);
        EXPECT_EQ(unit.wait(20), 0) << unit.err();
        expect_whole_lines(read_file(dir.path() + "/sdcard/tw_0.log"),
                           sig == SIGTERM ? "SIGTERM" : "SIGINT");
    }
}

TEST(Logging, StreamDescriptionsNameTheLoggedChannelsInTheirOrder) {
    twp_unit::TempDir dir;
    const std::string meta = "{\"s\":{\"meta\":1}}";
    const twp_unit::UnitResult r = session(dir.path(), meta + "\r{\"getMeta\":null}\r");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> replies = split(r.out, '\n');
    ASSERT_EQ(replies.size(), 4u) << r.out;
    EXPECT_EQ(replies[0], meta + "\r");
    const std::string head = "{\"s\":{\"t\":0," + factory_meta() + ",\"d\":[";
    ASSERT_EQ(replies[1].compare(0, head.size(), head), 0) << replies[1];
    // All 22 values and the presence mask of 22 bits.
    const std::string data = replies[1].substr(head.size());
    EXPECT_EQ(data.substr(data.size() - 4), "]}}\r");
    const std::vector<std::string> values = split(data.substr(0, data.size() - 4), ',');
    ASSERT_EQ(values.size(), kChannels + 1) << data;
    EXPECT_EQ(values.back(), std::to_string((1u << kChannels) - 1));
    EXPECT_EQ(values[2], "12.6");
    EXPECT_EQ(replies[2], "{" + factory_meta() + "}\r");
}

// --- Settings ---------------------------------------------------------------

// The reply lines of a session, without their line ends.
std::vector<std::string> replies(const std::string &out) {
    std::vector<std::string> lines = lines_of(out);
    for (std::string &line : lines) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    return lines;
}

std::string zero_points(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += std::string(i ? "," : "") + "[0.0,0.0]";
    }
    return text;
}

TEST(Settings, FlashedSettingsSurviveResetAndRestartUntilFactoryReset) {
    twp_unit::TempDir dir;
    const std::string getConn = "{\"getConnCfg\":null}", getTrack = "{\"getTrackCfg\":null}";
    const std::vector<std::string> fresh =
        replies(session(dir.path(), getConn + "\r" + getTrack + "\r").out);
    ASSERT_EQ(fresh.size(), 3u);
    const std::string defaultConn = fresh[1], defaultTrack = fresh[2];
    EXPECT_EQ(defaultTrack,
              "{\"trackCfg\":{\"rad\":0.0001,\"autoDetect\":1,\"track\":{\"id\":0,"
              "\"type\":0,\"sf\":[0.0,0.0],\"sec\":[" +
                  zero_points(19) + "]}}}");

    const std::string setConn =
        "{\"setConnCfg\":{\"btCfg\":{\"name\":\"A very long device name here\",\"pass\":\"1234\"},"
        "\"cellCfg\":{\"cellEn\":1,\"apnHost\":\"apn.example\",\"apnUser\":\"me\"},"
        "\"telCfg\":{\"deviceId\":\"dev42\",\"host\":\"tel.example.org\",\"bgStream\":0}}}";
    const std::string setTrack =
        "{\"setTrackCfg\":{\"rad\":0.0005,\"autoDetect\":0,\"track\":{\"id\":5,\"type\":1,"
        "\"st\":[10.5,20.25],\"fin\":[11.5,-21.25],\"sec\":[[10.625,20.375]]}}}";
    const std::string unsaved = "{\"setConnCfg\":{\"btCfg\":{\"name\":\"Unsaved\"}}}";
    const std::string conn =
        "{\"connCfg\":{\"btCfg\":{\"btEn\":1,\"name\":\"A very long device n\",\"pass\":\"****\"},"
        "\"cellCfg\":{\"cellEn\":1,\"apnHost\":\"apn.example\",\"apnUser\":\"me\",\"apnPass\":\"\"}"
        ","
        "\"telCfg\":{\"bgStream\":0,\"deviceId\":\"dev42\",\"host\":\"tel.example.org\"}}}";
    const std::string track =
        "{\"trackCfg\":{\"rad\":0.0005,\"autoDetect\":0,\"track\":{\"id\":5,\"type\":1,"
        "\"st\":[10.5,20.25],\"fin\":[11.5,-21.25],\"sec\":[[10.625,20.375]," +
        zero_points(17) + "]}}}";

    // Changed, flashed, changed again without flashing, reset: the flashed
    // settings come back.
    const twp_unit::UnitResult changed =
        session(dir.path(), setConn + "\r" + setTrack + "\r{\"flashCfg\":null}\r" + unsaved +
                                "\r{\"sysReset\":null}\r" + getConn + "\r" + getTrack + "\r");
    EXPECT_EQ(replies(changed.out),
              (std::vector<std::string>{setConn, "{\"setConnCfg\":{\"rc\":1}}",
                                        "{\"setTrackCfg\":{\"rc\":1}}", "{\"flashCfg\":{\"rc\":1}}",
                                        "{\"setConnCfg\":{\"rc\":1}}", getConn, conn, track}));
    EXPECT_EQ(count_of(changed.err, "twp: restarted after a processor reset"), 1u) << changed.err;

    // A new start of the unit finds them too; the factory reset brings the
    // defaults back at once and for the next start.
    const twp_unit::UnitResult restarted =
        session(dir.path(), getConn + "\r" + getTrack + "\r{\"facReset\":null}\r" + getConn + "\r" +
                                getTrack + "\r");
    EXPECT_EQ(replies(restarted.out),
              (std::vector<std::string>{getConn, conn, track, "{\"facReset\":{\"rc\":1}}",
                                        defaultConn, defaultTrack}));
    EXPECT_EQ(replies(session(dir.path(), getConn + "\r" + getTrack + "\r").out),
              (std::vector<std::string>{getConn, defaultConn, defaultTrack}));
}

// --- Uploads ----------------------------------------------------------------

struct Point {
    const char *lat, *lon;
};
std::string point(const Point &p) {
    return std::string("[") + p.lat + "," + p.lon + "]";
}

// The members of one track as the unit writes them: every sector, the unused
// ones as zero points.
std::string track_members(int id, bool circuit, const std::vector<Point> &ends,
                          const std::vector<Point> &sectors) {
    std::string text = "\"id\":" + std::to_string(id) + ",\"type\":" + (circuit ? "0" : "1") + ",";
    text += circuit ? "\"sf\":" + point(ends[0])
                    : "\"st\":" + point(ends[0]) + ",\"fin\":" + point(ends[1]);
    text += ",\"sec\":[";
    const size_t total = circuit ? 19 : 18;
    for (size_t i = 0; i < total; ++i) {
        text += std::string(i ? "," : "") + (i < sectors.size() ? point(sectors[i]) : "[0.0,0.0]");
    }
    return text + "]";
}

// The escaped text of `text` as the unit writes strings (CR, LF, quote).
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '"' ? "\\\"" : std::string(1, c);
    }
    return out;
}

TEST(Uploads, TrackDatabaseAndScriptReadBackUnchangedAlsoAfterARestart) {
    twp_unit::TempDir dir;
    std::vector<Point> nineteen;
    const char *lats[] = {"47.0", "47.125", "47.25", "47.375", "47.5"};
    const char *lons[] = {"-1.5", "-1.625", "-1.75", "-1.875"};
    for (int i = 0; i < 19; ++i) {
        nineteen.push_back({lats[i % 5], lons[i % 4]});
    }
    const std::string tracks[] = {
        track_members(7, true, {{"1.5", "2.5"}}, {{"1.25", "2.75"}, {"1.75", "-2.25"}}),
        track_members(8, false, {{"-33.5", "151.25"}, {"-33.625", "151.375"}},
                      {{"-33.5625", "151.3125"}}),
        track_members(9, true, {{"46.875", "-0.5"}}, nineteen),
    };
    std::string input;
    for (int i = 0; i < 3; ++i) {
        input += "{\"addTrackDb\":{\"mode\":" + std::string(i < 2 ? "1" : "2") +
                 ",\"index\":" + std::to_string(i) + ",\"track\":{" + tracks[i] + "}}}\r";
    }
    const std::string db = "{\"trackDb\":{\"size\":3,\"max\":40,\"tracks\":[{" + tracks[0] + "},{" +
                           tracks[1] + "},{" + tracks[2] + "}]}}";

    // A 300-character script in two pages, with line ends and quotes in it.
    std::string script = "-- lap beeper\nfunction onTick()\n  local say = \"go\"\nend\n";
    while (script.size() < 300) {
        script += "-- \"padding\" line\n";
    }
    script.resize(299);
    script += "\n";
    input += "{\"setScriptCfg\":{\"data\":\"" + escaped(script.substr(0, 256)) +
             "\",\"page\":0,\"mode\":1}}\r";
    input += "{\"setScriptCfg\":{\"data\":\"" + escaped(script.substr(256)) +
             "\",\"page\":1,\"mode\":2}}\r";
    const std::string readBack = "{\"getTrackDb\":null}\r{\"getScriptCfg\":null}\r";
    const std::string scriptCfg =
        "{\"scriptCfg\":{\"page\":null,\"data\":\"" + escaped(script) + "\"}}";

    const std::vector<std::string> uploaded = replies(session(dir.path(), input + readBack).out);
    ASSERT_EQ(uploaded.size(), 8u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(uploaded[i], "{\"addTrackDb\":{\"rc\":1}}") << i;
    }
    EXPECT_EQ(uploaded[4], "{\"setScriptCfg\":{\"rc\":1}}");
    EXPECT_EQ(uploaded[5], "{\"setScriptCfg\":{\"rc\":1}}");
    EXPECT_EQ(uploaded[6], db);
    EXPECT_EQ(uploaded[7], scriptCfg);

    const std::vector<std::string> restarted = replies(session(dir.path(), readBack).out);
    EXPECT_EQ(restarted, (std::vector<std::string>{"{\"getTrackDb\":null}", db, scriptCfg}));
}

}  // namespace
