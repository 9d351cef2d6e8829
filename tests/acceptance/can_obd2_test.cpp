// CAN bus and OBD-II on the whole unit: PIDs set through the API and flashed,
// the engine control unit on the simulated bus, the OBD-II columns of the log,
// the candump log of the bus and a replayed one.
#include <gtest/gtest.h>
#include <stdio.h>
#include <ctype.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acceptance.h"

using namespace acceptance;

namespace {

// Engine speed, coolant, timing advance and a fuel trim, 10 Hz each.
const char kFourPids[] =
    "{\"setObd2Cfg\":{\"en\":1,\"pids\":[{\"nm\":\"RPM\",\"ut\":\"rpm\",\"sr\":10,\"pid\":12},"
    "{\"nm\":\"Coolant\",\"ut\":\"C\",\"sr\":10,\"pid\":5},{\"nm\":\"Timing\",\"sr\":10,\"pid\":14},"
    "{\"nm\":\"Trim\",\"sr\":10,\"pid\":6}]}}\r{\"flashCfg\":null}\r";

// Flashes the PIDs of `request` in a first run; the next run starts with them.
void configure(const std::string &dir, const std::string &request) {
    // A fatal assertion in this helper ends only the helper, not the calling test, which then goes
    // on to its own run. Both replies are checked because the second run sees the PIDs only if
    // they were set and also flashed.
    const twp_unit::UnitResult r = session(dir, request, 1);
    ASSERT_EQ(0, r.exitCode) << r.err;
    ASSERT_NE(std::string::npos, r.out.find("{\"setObd2Cfg\":{\"rc\":1}}")) << r.out;
    ASSERT_NE(std::string::npos, r.out.find("{\"flashCfg\":{\"rc\":1}}")) << r.out;
}

// Replaces a file of the same name and returns the path for the unit's command line. The close
// writes the text out before the unit is started on it.
std::string write_file(const std::string &dir, const char *name, const std::string &text) {
    const std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    return path;
}

// Runs the unit for `seconds` with the scenario, logging from 0.5 s.
twp_unit::UnitResult run(const std::string &dir, const std::string &scenario, double seconds,
                         std::vector<std::string> extra = {}) {
    // The 0.5 s line stands first even when the caller's lines begin at 0, so the file as a whole
    // need not be in time order.
    const std::string path =
        write_file(dir, "scenario.txt", "0.5 usb {\"log\":1}\n" + scenario);
    std::vector<std::string> args = {"--scenario", path};
    args.insert(args.end(), extra.begin(), extra.end());
    // The port gets no input here, so `seconds` must be above 0: it is the time limit that ends
    // the run.
    return session(dir, "", seconds, args);
}

// One log line: `ms` is the first field as a number, `f` holds all fields as text, the first
// included, so the header's column indexes apply to `f` unchanged.
struct Row {
    long ms;
    std::vector<std::string> f;
};

// The rows of the first log file and the header's column of `label`.
std::vector<Row> rows(const std::string &dir, const std::vector<std::string> &labels,
                      std::vector<size_t> *columns) {
    // Column indexes are appended to `columns` in the order of `labels`. A label not in the header
    // gives the header's size, which is past the end of every row, so it must be checked before
    // use. An empty log appends nothing at all, so callers look at the returned rows before they
    // index `columns`.
    const std::vector<std::string> lines = lines_of(read_file(dir + "/sdcard/tw_0.log"));
    std::vector<Row> out;
    if (lines.empty()) {
        return out;
    }
    const std::vector<std::string> header = split(lines[0], ',');
    for (const std::string &label : labels) {
        size_t at = header.size();
        for (size_t i = 0; i < header.size(); ++i) {
            // rfind from position 0 is a test for a prefix. The closing quote and the bar belong
            // to it, so RPM does not match a longer label that begins with RPM.
            if (header[i].rfind("\"" + label + "\"|", 0) == 0) {
                at = i;
            }
        }
        columns->push_back(at);
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split(lines[i], ',');
        if (f.size() == header.size()) {  // the run may end inside the last line
            out.push_back({atol(f[0].c_str()), f});
        }
    }
    return out;
}

// "(SSSSSSSSSS.UUUUUU) can0 ID#DATA": ten and six digits, an identifier of 3 or 8
// upper-case hexadecimal digits, whole bytes of data.
bool is_candump_line(const std::string &line) {
    // Checks each index against the line's size, so a line that ends early gives false instead of
    // a read past its end.
    auto digits = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i) {
            if (i >= line.size() || !isdigit((unsigned char)line[i])) {
                return false;
            }
        }
        return true;
    };
    auto hex = [](char c) { return isdigit((unsigned char)c) || (c >= 'A' && c <= 'F'); };
    // The size test must come first, as the fixed positions after it rely on it: the parenthesis
    // at 0, ten digits at 1 to 10, the point at 11, six digits at 12 to 17 and ") can0 " at 18 to
    // 24. The identifier therefore starts at 25.
    if (line.size() < 25 || line[0] != '(' || !digits(1, 10) || line[11] != '.' ||
        !digits(12, 6) || line.compare(18, 7, ") can0 ") != 0) {
        return false;
    }
    // The distance from 25 to the separator is the identifier's length. An empty data part passes,
    // having zero digits.
    const size_t hash = line.find('#', 25);
    if (hash == std::string::npos || (hash - 25 != 3 && hash - 25 != 8) ||
        (line.size() - hash - 1) % 2 != 0) {
        return false;
    }
    // Covers identifier and data in one pass, leaving out the first separator only. A second '#',
    // a dot between bytes or the R of a remote frame makes the line fail.
    for (size_t i = 25; i < line.size(); ++i) {
        if (i != hash && !hex(line[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Sets the engine control unit's values by scenario and expects the same numbers in the log,
// negative ones included. Engine speed changes at 4 s, to show that the column follows the bus and
// does not merely keep its first reading.
TEST(CanObd2, ColumnsCarryTheEcuValuesAsConverted) {
    twp_unit::TempDir dir;
    configure(dir.path(), kFourPids);
    const twp_unit::UnitResult r =
        run(dir.path(), "0 obd 0x0C=1726,0x05=50,0x0E=-56,0x06=-100\n4 obd 0x0C=3000\n", 6);
    ASSERT_EQ(0, r.exitCode) << r.err;
    std::vector<size_t> c;
    const std::vector<Row> log = rows(dir.path(), {"RPM", "Coolant", "Timing", "Trim"}, &c);
    ASSERT_FALSE(log.empty()) << r.err;
    // A label missing from the header came back as the header's size; this stops the test before
    // such an index is used on a row.
    for (size_t col : c) {
        ASSERT_LT(col, log[0].f.size()) << "every PID has its column";
    }
    size_t checked = 0;
    for (const Row &row : log) {
        // One column is enough to tell whether a row is due, since all four PIDs have the same 10
        // Hz rate.
        if (row.f[c[0]].empty() || row.ms < 500) {
            continue;  // not due, or before the first round of requests
        }
        // From 4000 to 4500 ms the field is compared with itself and so passes with either value:
        // the change at 4 s needs a new request and a new sample to reach the log.
        EXPECT_EQ(row.ms < 4000 ? "1726" : row.ms > 4500 ? "3000" : row.f[c[0]], row.f[c[0]])
            << row.ms;
        EXPECT_EQ("50", row.f[c[1]]) << row.ms;
        EXPECT_EQ("-56", row.f[c[2]]) << row.ms;
        EXPECT_EQ("-100", row.f[c[3]]) << row.ms;
        checked++;
    }
    // Logging from 0.5 s to 6 s at 10 Hz gives about 55 rows. The bound leaves some slack but
    // fails if the loop skipped nearly everything.
    EXPECT_GE(checked, 45u);
}

// Takes the values from the simulated car instead of a scenario and checks three separate phases
// of the drive. Rows between the phases are left unchecked, because there the car is changing from
// one state to the next.
TEST(CanObd2, ColumnsFollowTheSimulatedCar) {
    twp_unit::TempDir dir;
    configure(dir.path(),
              "{\"setObd2Cfg\":{\"en\":1,\"pids\":[{\"nm\":\"RPM\",\"sr\":10,\"pid\":12},"
              "{\"nm\":\"VSpeed\",\"sr\":10,\"pid\":13},{\"nm\":\"Throttle\",\"sr\":10,"
              "\"pid\":17}]}}\r{\"flashCfg\":null}\r");
    // The car leaves the grid at 5 s and holds 120 km/h on the straights.
    const twp_unit::UnitResult r = run(dir.path(), "", 40, {"--gps", "sim:corner=120"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    std::vector<size_t> c;
    const std::vector<Row> log = rows(dir.path(), {"RPM", "VSpeed", "Throttle"}, &c);
    ASSERT_FALSE(log.empty());
    int grid = 0, accelerating = 0, cruising = 0;
    for (const Row &row : log) {
        if (row.f[c[0]].empty() || row.ms < 500) {
            continue;
        }
        const int rpm = atoi(row.f[c[0]].c_str());
        const int kmh = atoi(row.f[c[1]].c_str());
        const int throttle = atoi(row.f[c[2]].c_str());
        if (row.ms < 4500) {
            EXPECT_EQ(900, rpm);
            EXPECT_EQ(0, kmh);
            EXPECT_EQ(0, throttle);
            grid++;
        } else if (row.ms > 6000 && row.ms < 12000) {
            EXPECT_EQ(100, throttle) << row.ms;
            EXPECT_GT(rpm, 900);
            accelerating++;
        } else if (row.ms > 20000) {
            EXPECT_EQ(4800, rpm) << row.ms;
            EXPECT_EQ(120, kmh);
            EXPECT_EQ(20, throttle);
            cruising++;
        }
    }
    // At 10 Hz the phases hold about 40, 60 and 200 rows: 0.5 to 4.5 s, 6 to 12 s and 20 to 40 s.
    // Without these counts an empty phase would pass unnoticed.
    EXPECT_GT(grid, 30);
    EXPECT_GT(accelerating, 50);
    EXPECT_GT(cruising, 150);
}

// At 3 s PID 5 falls silent and its value changes to 70 in the same step. A log that still shows
// 50 therefore holds the last value read, not the one now in the engine control unit. Engine speed
// changes a second later to show that the other requests go on.
TEST(CanObd2, UnansweredPidWarnsKeepsItsValueAndTheOthersGoOn) {
    twp_unit::TempDir dir;
    configure(dir.path(), kFourPids);
    const twp_unit::UnitResult r = run(dir.path(),
                                       "0 obd 0x05=50,0x0C=1000\n"
                                       "3 obd silent=5,0x05=70\n"
                                       "4 obd 0x0C=2000\n",
                                       6);
    ASSERT_EQ(0, r.exitCode) << r.err;
    // The line end is part of the search text, so 5 is not found in a longer number that begins
    // with 5.
    EXPECT_NE(std::string::npos, r.err.find("OBD2: PID read fail: 5\r\n")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("OBD2: PID read fail: 12\r\n"));
    std::vector<size_t> c;
    const std::vector<Row> log = rows(dir.path(), {"RPM", "Coolant"}, &c);
    bool sawNewRpm = false;
    for (const Row &row : log) {
        if (row.ms > 3200 && !row.f[c[1]].empty()) {
            EXPECT_EQ("50", row.f[c[1]]) << "the last value read, at " << row.ms;
        }
        // One second after the change, which leaves ample time for the new value to be requested
        // and sampled.
        if (row.ms > 5000 && !row.f[c[0]].empty()) {
            EXPECT_EQ("2000", row.f[c[0]]) << row.ms;
            sawNewRpm = true;
        }
    }
    // Guards against a log that stops early, in which case the comparison above would not run at
    // all.
    EXPECT_TRUE(sawNewRpm);
}

// Runs the bus at a bit rate that lets no frame through, then checks that requests keep failing
// while the log keeps its full rate. Logging is on from 0.5 s to 10.5 s, exactly 10 s, so the
// expected number of rows can be stated closely.
TEST(CanObd2, BitRateMismatchTimesOutAndNeverStallsLogging) {
    twp_unit::TempDir dir;
    configure(dir.path(), kFourPids);
    const std::string canLog = dir.path() + "/can.log";
    const twp_unit::UnitResult r =
        run(dir.path(), "10.5 usb {\"log\":0}\n", 11, {"--can-baud", "250000", "--can-log", canLog});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("CAN init win")) << r.err;
    // Lower bounds, met only if the requests go on being tried through the run instead of ending
    // with the first failure.
    EXPECT_GE(count_of(r.err, "CAN: TX timeout\r\n"), 20u);
    EXPECT_GE(count_of(r.err, "OBD2: PID read fail: 12\r\n"), 5u);
    // read_file gives an empty text for a file that does not exist as well, so this holds whether
    // or not the log was created.
    EXPECT_EQ("", read_file(canLog)) << "no frame ever completes";
    // 10 s of logging at the factory rates plus the 10 Hz PIDs: 30 lines a second.
    std::vector<size_t> c;
    const std::vector<Row> log = rows(dir.path(), {"RPM"}, &c);
    // 30 lines a second for 10 s; the tolerance of 2 covers the rows at either end.
    EXPECT_NEAR(300.0, (double)log.size(), 2.0);
    for (const Row &row : log) {
        if (!row.f[c[0]].empty()) {
            // No reply ever arrived, so the column shows 0, not an empty field, whenever it is
            // due.
            EXPECT_EQ("0", row.f[c[0]]);
        }
    }
}

// Brings four sources together in one log: the unit's requests, the replies, two replayed frames
// and one frame injected by the scenario. The second replayed frame is recorded on vcan0, yet
// every logged line must name can0.
TEST(CanObd2, CanLogHoldsRequestsRepliesAndReplayedFramesInCandumpFormat) {
    twp_unit::TempDir dir;
    configure(dir.path(), kFourPids);
    const std::string canLog = dir.path() + "/can.log";
    const std::string replay = write_file(dir.path(), "replay.log",
                                          "(1600000000.000000) can0 18DAF110#0102\n"
                                          "(1600000001.250000) vcan0 321#AABB\n");
    const twp_unit::UnitResult r = run(dir.path(), "2 can 7E8#03410D42\n", 3,
                                       {"--can-log", canLog, "--can", replay});
    ASSERT_EQ(0, r.exitCode) << r.err;
    const std::vector<std::string> lines = lines_of(read_file(canLog));
    ASSERT_GT(lines.size(), 40u);
    size_t requests = 0, replies = 0;
    // A frame that is not found keeps -1, which fails the time comparisons below.
    double replayed0 = -1, replayed1 = -1, injected = -1;
    for (const std::string &line : lines) {
        ASSERT_TRUE(is_candump_line(line)) << line;
        // Skips the parenthesis, and atof stops at the closing one. The subtraction leaves seconds
        // of the run: the first replayed frame is expected at 0.0 and the injected one at 2.0.
        const double t = atof(line.c_str() + 1) - 1780308000.0;
        // A request is length 02 and mode 01. A reply has mode 41 and length 04 or 03, for two
        // data bytes such as engine speed or one such as coolant.
        if (line.find(" 7DF#0201") != std::string::npos) {
            requests++;
        } else if (line.find(" 7E8#0441") != std::string::npos ||
                   line.find(" 7E8#0341") != std::string::npos) {
            replies++;
        }
        // These are separate tests, not further else branches, because the injected frame also
        // matches the reply pattern above.
        if (line.find("18DAF110#0102") != std::string::npos) {
            replayed0 = t;
        }
        if (line.find("321#AABB") != std::string::npos) {
            replayed1 = t;
        }
        if (line.find("7E8#03410D42") != std::string::npos) {
            injected = t;
        }
    }
    EXPECT_GE(requests, 40u);
    // The end of the run may fall between the last request and its reply.
    EXPECT_GE(replies, requests - 1);
    EXPECT_NEAR(0.0, replayed0, 0.01);
    EXPECT_NEAR(1.25, replayed1, 0.01) << "replayed at its own pace";
    EXPECT_NEAR(2.0, injected, 0.01);

    // The checks above have already run by now; only the cross-check with an outside reader of the
    // format depends on the tool.
    if (access("/usr/bin/log2asc", X_OK) != 0) {
        GTEST_SKIP() << "can-utils' log2asc is not installed";
    }
    const std::string asc = dir.path() + "/can.asc";
    const std::string command = "/usr/bin/log2asc -I '" + canLog + "' -O '" + asc + "' can0";
    ASSERT_EQ(0, system(command.c_str()));
    const std::string text = read_file(asc);
    EXPECT_EQ(1u, count_of(text, "base hex")) << "one header: the stamps read as times";
    EXPECT_GE(count_of(text, " 7DF "), requests);
    // A data frame of 8 bytes: length 2, mode 1, PID 0C (engine speed), filled up with 55.
    EXPECT_NE(std::string::npos, text.find("d 8 02 01 0C 55 55 55 55 55")) << text.substr(0, 400);
}

namespace {

// A car's own traffic as a candump log: `perSecond` frames a second for
// `seconds`, from 55 periodic senders (15 at 100 Hz, 15 at 50 Hz, 25 at 10 Hz,
// scaled), each with its own phase, 8 data bytes that change from frame to
// frame, a fifth of them 29-bit. No sender uses the OBD-II addresses.
std::string busy_bus_log(int perSecond, int seconds) {
    // One periodic source of frames: the first is sent at phaseS, the following ones every
    // periodS, both in seconds.
    struct Sender {
        uint32_t id;
        bool extended;
        double periodS, phaseS;
    };
    std::vector<Sender> senders;
    // Unscaled, the senders give 15 x 100 + 15 x 50 + 25 x 10 = 2500 frames a second. For 175 the
    // scale is 0.07, so a 100 Hz sender drops to 7 Hz.
    const double scale = perSecond / 2500.0;
    for (int i = 0; i < 55; ++i) {
        const double hz = (i < 15 ? 100.0 : i < 30 ? 50.0 : 10.0) * scale;
        // Picks 4, 9 and so on up to 54, 11 of the 55, spread evenly over the three rates so that
        // a fifth of the frames is extended too.
        const bool extended = i % 5 == 4;
        // Standard identifiers spread over 0x010..0x7C0, below and above the
        // reply address in priority alike.
        const uint32_t id = extended ? 0x18FF0000u + (uint32_t)i * 0x111u
                                     : 0x010u + (uint32_t)i * 0x23u;
        // Phases lie 0.731 ms apart, up to about 39.5 ms for the last sender, so senders of equal
        // rate do not all start at one moment.
        senders.push_back({id, extended, 1.0 / hz, (i * 0.000731) - (int)(i * 0.000731)});
    }
    struct Line {
        double t;
        std::string text;
    };
    std::vector<Line> lines;
    for (size_t s = 0; s < senders.size(); ++s) {
        int n = 0;
        // `n` counts this sender's frames and goes into the data, which makes successive frames
        // differ.
        for (double t = senders[s].phaseS; t < seconds; t += senders[s].periodS, ++n) {
            char text[96];
            const uint64_t us = 1700000000000000ull + (uint64_t)(t * 1e6);
            // The identifier's width marks the frame type: eight digits for extended, three for
            // standard. Sender 2 in its frame 3 gives 056#03000E270000FF02: the counter low byte
            // first, 2 x 7, 3 x 13, three fixed bytes and the sender's number.
            snprintf(text, sizeof text,
                     senders[s].extended ? "(%llu.%06llu) can0 %08X#%02X%02X%02X%02X0000FF%02X"
                                         : "(%llu.%06llu) can0 %03X#%02X%02X%02X%02X0000FF%02X",
                     (unsigned long long)(us / 1000000), (unsigned long long)(us % 1000000),
                     senders[s].id, n & 0xFF, (n >> 8) & 0xFF, (unsigned)(s * 7) & 0xFF,
                     (unsigned)(n * 13) & 0xFF, (unsigned)s);
            lines.push_back({t, text});
        }
    }
    // The lines were made sender by sender; a recording has them in order of time.
    std::sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.t < b.t; });
    std::string out;
    for (const Line &l : lines) {
        out += l.text + "\n";
    }
    return out;
}

}  // namespace

TEST(CanObd2, EveryRequestIsAnsweredOnABusyBus) {
    // Engine speed, vehicle speed and coolant against 2,500 frames a second of
    // the car's own traffic: each reply must be found among them.
    twp_unit::TempDir dir;
    configure(dir.path(),
              "{\"setObd2Cfg\":{\"en\":1,\"pids\":[{\"nm\":\"RPM\",\"sr\":10,\"pid\":12},"
              "{\"nm\":\"VSpeed\",\"sr\":10,\"pid\":13},{\"nm\":\"Coolant\",\"sr\":10,"
              "\"pid\":5}]}}\r{\"flashCfg\":null}\r");
    // One second longer than the run, so the traffic does not thin out before the end.
    const std::string traffic = busy_bus_log(2500, 11);
    const std::string replay = write_file(dir.path(), "car.log", traffic);
    const std::string canLog = dir.path() + "/can.log";
    const twp_unit::UnitResult r = run(dir.path(), "0 obd 0x0C=2500,0x0D=77,0x05=88\n", 10,
                                       {"--can", replay, "--can-log", canLog});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(0u, count_of(r.err, "OBD2: PID read fail")) << r.err.substr(0, 2000);
    const std::vector<std::string> lines = lines_of(read_file(canLog));
    size_t requests = 0, replies = 0, others = 0;
    // The traffic uses neither 7DF nor 7E8, so these two patterns separate the OBD-II exchange
    // from everything else.
    for (const std::string &line : lines) {
        if (line.find(" 7DF#0201") != std::string::npos) {
            requests++;
        } else if (line.find(" 7E8#") != std::string::npos) {
            replies++;
        } else {
            others++;
        }
    }
    // A prompt reply and the task's 20 ms pause: about 40 requests a second.
    EXPECT_GE(requests, 350u);
    EXPECT_LE(replies, requests);
    // Written as replies + 1 because requests - 1 would wrap around in unsigned arithmetic if
    // there were no requests.
    EXPECT_GE(replies + 1, requests) << "every request but one cut by the end is answered";
    // 2,500 frames a second for 10 s make 25,000; up to 100 may be missing.
    EXPECT_GE(others, 24900u) << "the car's traffic went on the bus beside the requests";
    std::vector<size_t> c;
    const std::vector<Row> log = rows(dir.path(), {"RPM", "VSpeed", "Coolant"}, &c);
    size_t checked = 0;
    for (const Row &row : log) {
        if (row.ms < 600 || row.f[c[0]].empty()) {
            continue;
        }
        EXPECT_EQ("2500", row.f[c[0]]) << row.ms;
        EXPECT_EQ("77", row.f[c[1]]) << row.ms;
        EXPECT_EQ("88", row.f[c[2]]) << row.ms;
        checked++;
    }
    // From 0.6 s to 10 s at 10 Hz there are about 94 rows.
    EXPECT_GE(checked, 90u);
}

// Builds the recording and the list of expected frames side by side, then compares that list with
// the bus log. The two lines that cannot be read must be reported by number; the CAN FD and error
// frames are left out without counting as skipped lines.
TEST(CanObd2, ReplayReadsWhatTheCanUtilitiesReadAndSkipsBadLinesSayingWhere) {
    // A small car's bus for 3 s as a real recording has it: some senders write
    // their bytes with dots, one asks with remote frames of length 5, a CAN FD
    // gateway and error frames are mixed in, one line has a short stamp, one a
    // three-digit identifier no 11-bit frame can carry, and the recording was
    // cut inside its last line.
    twp_unit::TempDir dir;
    const std::vector<std::string> base = lines_of(busy_bus_log(175, 3));
    std::string text;
    std::vector<std::string> expected;  // the classic frames, as the unit writes them
    int number = 0;
    int impossibleAt = 0;
    // Every complete line goes through here, so after a call `number` is the line's number in the
    // file, counted from 1.
    auto add = [&](const std::string &line) {
        text += line + "\n";
        number++;
    };
    for (size_t i = 0; i < base.size(); ++i) {
        std::string line = base[i];
        const size_t hash = line.find('#');
        const std::string stamp = line.substr(0, line.find(')') + 1);
        // Taken before the dots are put in, because the log is expected to show the plain form
        // whichever way the sender wrote it.
        std::string frame = line.substr(line.find("can0 ") + 5);
        if (i % 7 == 3 && line.size() - hash - 1 == 16) {
            // "123#11.22.33.44.55.66.77.88"
            std::string dotted = line.substr(0, hash + 1);
            for (size_t b = hash + 1; b < line.size(); b += 2) {
                // A dot goes before each byte but the first.
                dotted += (b > hash + 1 ? "." : "") + line.substr(b, 2);
            }
            line = dotted;
        }
        add(line);
        expected.push_back(frame);
        if (i % 50 == 10) {
            add(stamp + " can0 6F1#R5");
            expected.push_back("6F1#R5");
        }
        // The double separator marks a CAN FD frame. Nothing is added to `expected`, as the
        // classic bus does not carry it.
        if (i % 40 == 20) {
            add(stamp + " can0 3C0##10102030405060708090A0B0C");
        }
        // An error frame, not traffic, so it is not expected in the log either.
        if (i == 100) {
            add(stamp + " can0 20000004#0000080000000000");
        }
        if (i == 200) {
            // The same moment to the centisecond.
            const std::string s = stamp.substr(0, stamp.find('.') + 3) + ")";
            add(s + " can0 4A1#0102");
            expected.push_back("4A1#0102");
        }
        if (i == 300) {
            add(stamp + " can0 912#00");
            // Read after add, so it is the number of the line just written.
            impossibleAt = number;
        }
    }
    text += "(1700000003.0123";  // cut
    // The cut line has no line feed and did not go through add, hence one more than the count.
    const int cutAt = number + 1;
    const std::string replay = write_file(dir.path(), "car.log", text);
    const std::string canLog = dir.path() + "/can.log";
    // No PIDs are configured in this directory and no scenario is given, so the log can be
    // compared with the replayed frames alone. The extra half second lets the 3 s recording
    // finish.
    const twp_unit::UnitResult r =
        session(dir.path(), "", 3.5, {"--can", replay, "--can-log", canLog});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("car.log:" + std::to_string(impossibleAt) + ": a three-digit identifier above 7FF"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("car.log:" + std::to_string(cutAt) + ": "))
        << r.err;
    // The impossible identifier and the cut line, and no others.
    EXPECT_EQ(2u, count_of(r.err, "line skipped")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("CAN FD")) << r.err;

    std::vector<std::string> logged;
    for (const std::string &line : lines_of(read_file(canLog))) {
        // Drops the stamp and the interface, leaving identifier and data in the form `expected`
        // has.
        logged.push_back(line.substr(line.find("can0 ") + 5));
    }
    EXPECT_EQ(expected, logged) << "every classic frame, intact and in order";

    if (access("/usr/bin/log2asc", X_OK) != 0) {
        GTEST_SKIP() << "can-utils' log2asc is not installed";
    }
    const std::string asc = dir.path() + "/can.asc";
    const std::string command = "/usr/bin/log2asc -I '" + canLog + "' -O '" + asc + "' can0";
    ASSERT_EQ(0, system(command.c_str()));
    const std::string converted = read_file(asc);
    // The converter writes one Rx entry for each frame, so equal counts mean that it read every
    // line of the log.
    EXPECT_EQ(expected.size(), count_of(converted, " Rx ")) << converted.substr(0, 600);
    // The remote frame keeps its kind and its requested length of 5.
    EXPECT_NE(std::string::npos, converted.find("6F1             Rx   r 5"));
}
