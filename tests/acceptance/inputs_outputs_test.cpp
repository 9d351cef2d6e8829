// Inputs and outputs on the whole unit, as a host sees them through the USB
// port: the channel settings messages with their value rules and clamps, the
// GPS and lap settings, settings that persist only when flashed, the status
// object, engine pulses and the drive simulator's accelerations in the log.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acceptance.h"
#include "unit_support.h"

namespace {

using acceptance::lines_of;
using acceptance::read_file;
using acceptance::session;
using acceptance::split;

// The factory settings of an analog channel from its unit on, as a reply prints them. The text
// ends with two braces, one for the map and one for the channel object, so a replacement for it
// must close both too.
const char kAnalog2[] =
    "\"ut\":\"Volts\",\"min\":0.0,\"max\":5.0,\"prec\":2,\"sr\":0,\"scalMod\":1,\"scaling\":1.0,"
    "\"offset\":0.0,\"alpha\":1.0,\"cal\":1.0,\"map\":{\"raw\":[0.0,1.25,2.5,3.75,5.0],"
    "\"scal\":[0.0,1.25,2.5,3.75,5.0]}}";

// Gives one channel's entry as a member of a reply, such as "3":{"nm":"Analog4",...}. It opens the
// channel object and leaves the closing to `rest`; the caller adds the enclosing message and its
// two braces.
std::string analog(int id, const std::string &name, const std::string &rest = kAnalog2) {
    return "\"" + std::to_string(id) + "\":{\"nm\":\"" + name + "\"," + rest;
}

// One session carries all the requests, so each get shows what the sets before it left behind.
// Replies are matched to `expected` by position, so a request added to `input` needs its reply at
// the same place in the list.
TEST(ChannelSettings, GetSetRulesAndClampsThroughTheUsbPort) {
    // Channel 2 after a set that names only nm, sr and prec: those three change and the other
    // settings keep their factory values.
    const std::string oil = analog(2, "Oil",
                                   "\"ut\":\"Volts\",\"min\":0.0,\"max\":5.0,\"prec\":1,\"sr\":10,"
                                   "\"scalMod\":1,\"scaling\":1.0,\"offset\":0.0,\"alpha\":1.0,"
                                   "\"cal\":1.0,\"map\":{\"raw\":[0.0,1.25,2.5,3.75,5.0],"
                                   "\"scal\":[0.0,1.25,2.5,3.75,5.0]}}");
    // Channel 0 after a map of six raw and three scal values. The sixth raw value is dropped, and
    // the two scal places that were not sent keep 3.75 and 5.0. The name A comes from the message
    // before, which was answered with -1 because of channel 9 but had already applied its channel
    // 0.
    const std::string mapped =
        analog(0, "A",
               "\"ut\":\"Volts\",\"min\":0.0,\"max\":5.0,\"prec\":2,\"sr\":0,\"scalMod\":1,"
               "\"scaling\":1.0,\"offset\":0.0,\"alpha\":1.0,\"cal\":1.0,\"map\":{\"raw\":[0.0,"
               "1.0,2.0,3.0,4.0],\"scal\":[0.0,10.0,20.0,3.75,5.0]}}");
    // The analog part holds three further rules. Channel 8 is answered with -1, while a quoted "3"
    // is taken as channel 0 and returns Analog1. The 15 characters of FifteenCharsXYZ are cut to
    // the 11 of FifteenChar, and the quoted rate sent with it leaves sr at 0.
    const std::vector<std::string> expected = {
        "{\"analogCfg\":{" + analog(3, "Analog4") + "}}",
        "{\"getAnalogCfg\":{\"rc\":-1}}",
        "{\"analogCfg\":{" + analog(0, "Analog1") + "}}",
        "{\"setAnalogCfg\":{\"rc\":1}}",
        "{\"analogCfg\":{" + oil + "}}",
        "{\"setAnalogCfg\":{\"rc\":1}}",
        "{\"analogCfg\":{" + analog(5, "FifteenChar") + "}}",
        "{\"setAnalogCfg\":{\"rc\":-1}}",
        "{\"setAnalogCfg\":{\"rc\":1}}",
        "{\"analogCfg\":{" + mapped + "}}",
        "{\"setPwmCfg\":{\"rc\":1}}",
        "{\"pwmCfg\":{\"1\":{\"nm\":\"PWM2\",\"ut\":\"\",\"min\":0,\"max\":100,\"prec\":0,\"sr\":0,"
        "\"outMode\":1,\"logMode\":2,\"stDutyCyc\":100,\"stPeriod\":1}}}",
        "{\"setTimerCfg\":{\"rc\":1}}",
        "{\"timerCfg\":{\"2\":{\"nm\":\"RPM3\",\"ut\":\"\",\"min\":0,\"max\":1000,\"prec\":0,"
        "\"sr\":0,\"st\":1,\"mode\":1,\"alpha\":1.0,\"ppr\":1,\"speed\":2}}}",
        "{\"setImuCfg\":{\"rc\":1}}",
        "{\"imuCfg\":{\"1\":{\"nm\":\"AccelY\",\"ut\":\"G\",\"min\":-3.0,\"max\":3.0,\"prec\":2,"
        "\"sr\":0,\"mode\":1,\"chan\":3,\"zeroVal\":4464,\"alpha\":0.1}}}",
        "{\"setGpioCfg\":{\"rc\":1}}",
        "{\"gpioCfg\":{\"0\":{\"nm\":\"GPIO1\",\"ut\":\"\",\"min\":0.0,\"max\":1.0,\"prec\":1,"
        "\"sr\":0,\"mode\":0},\"1\":{\"nm\":\"GPIO2\",\"ut\":\"\",\"min\":0.0,\"max\":1.0,"
        "\"prec\":1,\"sr\":0,\"mode\":1},\"2\":{\"nm\":\"GPIO3\",\"ut\":\"\",\"min\":0.0,"
        "\"max\":1.0,\"prec\":1,\"sr\":0,\"mode\":0}}}",
    };
    // The leading getVer takes the echo that the first request of a session gets, which would
    // otherwise add a line to the replies. Values out of range are still answered with 1 and show
    // only in the get that follows: duty 150 becomes 100, period 0 becomes 1 and logMode 7 becomes
    // 2. Timer mode 9 reads back as 1, not as the 2 that another test sets. A zeroVal of 70000
    // wraps at 16 bits to 70000 - 65536 = 4464, and GPIO mode 3 reads back as 0.
    const std::string input =
        "{\"getVer\":null}\r"
        "{\"getAnalogCfg\":3}\r"
        "{\"getAnalogCfg\":8}\r"
        "{\"getAnalogCfg\":\"3\"}\r"
        "{\"setAnalogCfg\":{\"2\":{\"nm\":\"Oil\",\"sr\":10,\"prec\":1}}}\r"
        "{\"getAnalogCfg\":2}\r"
        "{\"setAnalogCfg\":{\"5\":{\"nm\":\"FifteenCharsXYZ\",\"sr\":\"3\"}}}\r"
        "{\"getAnalogCfg\":5}\r"
        "{\"setAnalogCfg\":{\"0\":{\"nm\":\"A\"},\"9\":{\"nm\":\"B\"}}}\r"
        "{\"setAnalogCfg\":{\"0\":{\"map\":{\"raw\":[0,1,2,3,4,5],\"scal\":[0,10,20]}}}}\r"
        "{\"getAnalogCfg\":0}\r"
        "{\"setPwmCfg\":{\"1\":{\"stDutyCyc\":150,\"stPeriod\":0,\"logMode\":7}}}\r"
        "{\"getPwmCfg\":1}\r"
        "{\"setTimerCfg\":{\"2\":{\"st\":5,\"mode\":9,\"ppr\":0,\"speed\":7}}}\r"
        "{\"getTimerCfg\":2}\r"
        "{\"setImuCfg\":{\"1\":{\"chan\":-2,\"mode\":7,\"zeroVal\":70000,\"sr\":3}}}\r"
        "{\"getImuCfg\":1}\r"
        "{\"setGpioCfg\":{\"1\":{\"mode\":1},\"0\":{\"mode\":3}}}\r"
        "{\"getGpioCfg\":null}\r";
    twp_unit::TempDir dir;
    const twp_unit::UnitResult run = session(dir.path(), input, 5);
    std::vector<std::string> replies;
    for (const std::string &line : lines_of(run.out)) {
        // Keeps the lines that start like a JSON object, which leaves out prompts and shell text,
        // and drops both the echo of getVer and its answer.
        if (line.rfind("{\"", 0) == 0 && line.find("\"ver\"") == std::string::npos &&
            line.find("getVer") == std::string::npos) {
            // The line may still end in the CR of its CR LF. It starts with a brace and a quote,
            // so it is not empty and back() has a character to read.
            replies.push_back(line.substr(0, line.size() - (line.back() == '\r' ? 1 : 0)));
        }
    }
    // Stops the test on a missing or extra reply, because the loop below indexes both lists with
    // the same i.
    ASSERT_EQ(expected.size(), replies.size()) << run.out;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], replies[i]) << "reply " << i;
    }
    EXPECT_EQ(0, run.exitCode);
}

// Each setGpsCfg is followed by a get, and the three replies differ, so each search can match only
// its own. A flag that is not sent becomes 0 and does not keep its earlier value: speed is 1 after
// the first set and 0 after the third, which does not name it.
TEST(ChannelSettings, GpsAndLapRules) {
    const std::string input =
        "{\"setGpsCfg\":{\"sr\":10,\"pos\":1,\"speed\":1}}\r"
        "{\"getGpsCfg\":null}\r"
        "{\"setGpsCfg\":{\"pos\":1}}\r"
        "{\"getGpsCfg\":null}\r"
        "{\"setGpsCfg\":{\"sr\":5,\"pos\":\"1\",\"alt\":1,\"dop\":1}}\r"
        "{\"getGpsCfg\":null}\r"
        "{\"setLapCfg\":{\"elapsed\":{\"nm\":\"X\"},\"lapCount\":{\"sr\":1}}}\r"
        "{\"setLapCfg\":{\"elapsedTime\":{\"nm\":\"Elapsed\",\"prec\":2}}}\r"
        "{\"getLapCfg\":null}\r";
    twp_unit::TempDir dir;
    const std::string out = session(dir.path(), input, 5).out;
    EXPECT_NE(std::string::npos,
              out.find("{\"gpsCfg\":{\"sr\":10,\"pos\":1,\"speed\":1,\"dist\":0,\"alt\":0,"
                       "\"sats\":0,\"qual\":0,\"dop\":0}}\r\n"));
    EXPECT_NE(std::string::npos,
              out.find("{\"gpsCfg\":{\"sr\":0,\"pos\":0,\"speed\":0,\"dist\":0,\"alt\":0,"
                       "\"sats\":0,\"qual\":0,\"dop\":0}}\r\n"))
        << "no sr: every GPS channel disabled";
    EXPECT_NE(std::string::npos,
              out.find("{\"gpsCfg\":{\"sr\":5,\"pos\":0,\"speed\":0,\"dist\":0,\"alt\":1,"
                       "\"sats\":0,\"qual\":0,\"dop\":1}}\r\n"))
        << "a quoted flag counts as missing";
    EXPECT_NE(std::string::npos,
              out.find("{\"lapCfg\":{\"lapCount\":{\"nm\":\"LapCount\",\"ut\":\"\",\"min\":0,"
                       "\"max\":0,\"prec\":0,\"sr\":1},"));
    // The reply calls this channel elapsed, but the set takes it under elapsedTime.
    EXPECT_NE(std::string::npos,
              out.find("\"elapsed\":{\"nm\":\"Elapsed\",\"ut\":\"Min\",\"min\":0.0,"
                       "\"max\":0.0,\"prec\":2,\"sr\":10},"));
    // The set under the key elapsed was ignored, although lapCount in the same message took
    // effect. The absence of X proves this only because the request is not the first of the
    // session and so is not echoed.
    EXPECT_EQ(std::string::npos, out.find("\"nm\":\"X\""));
}

// Every session here starts the unit anew on the same directory, so a value can pass from one to
// the next only through what the unit stored there.
TEST(ChannelSettings, PersistOnlyWhenFlashed) {
    twp_unit::TempDir dir;
    session(dir.path(), "{\"setTimerCfg\":{\"0\":{\"ppr\":4}}}\r", 2);
    std::string out = session(dir.path(), "{\"getTimerCfg\":0}\r", 2).out;
    // The 4 set in the first session is gone, and the factory value of 1 is back.
    EXPECT_NE(std::string::npos, out.find("\"ppr\":1,")) << out;
    session(dir.path(), "{\"setTimerCfg\":{\"0\":{\"ppr\":4}}}\r{\"flashCfg\":null}\r", 2);
    out = session(dir.path(), "{\"getTimerCfg\":0}\r", 2).out;
    EXPECT_NE(std::string::npos, out.find("\"ppr\":4,")) << out;
}

TEST(Status, EveryGroupInOrder) {
    twp_unit::TempDir dir;
    const std::string out = session(dir.path(), "{\"getStatus\":null}\r", 2).out;
    // The text stops at uptime because its number varies from run to run. The first group below
    // begins with the brace that closes the system object after that number.
    const size_t at = out.find("{\"status\":{\"system\":{\"model\":\"Trackwright/Pro\","
                               "\"ver_major\":2,\"ver_minor\":8,\"ver_bugfix\":2,\"serial\":\"\","
                               "\"uptime\":");
    ASSERT_NE(std::string::npos, at) << out;
    size_t last = at;
    for (const char *group :
         {"},\"GPS\":{\"init\":1,\"qual\":0,\"lat\":0.0,\"lon\":0.0,\"sats\":0,"
          "\"DOP\":0},",
          "\"cell\":{\"init\":0,\"IMEI\":\"\",\"sig_str\":0,\"number\":\"\"},", "\"bt\":{\"init\":0},",
          "\"logging\":{\"status\":0,\"dur\":0},",
          "\"track\":{\"status\":0,\"trackId\":0,\"inLap\":0,\"armed\":0},",
          "\"telemetry\":{\"status\":0,\"dur\":0}}}\r\n"}) {
        // Each search starts where the group before was found, so a group that comes too early in
        // the reply is not found.
        const size_t next = out.find(group, last);
        EXPECT_NE(std::string::npos, next) << group;
        // After a miss the search position stays, so the groups that follow are still checked and
        // reported on their own.
        last = next == std::string::npos ? last : next;
    }
}

// The values of one column of a log file, by its label.
std::vector<double> column(const std::string &log, const std::string &label) {
    const std::vector<std::string> lines = lines_of(log);
    std::vector<double> values;
    if (lines.empty()) {
        return values;
    }
    const std::vector<std::string> header = split(lines[0], ',');
    // One past the last field stands for a label that was not found; the loop over the lines then
    // does not run and the result is empty.
    size_t index = header.size();
    for (size_t i = 0; i < header.size(); ++i) {
        // The closing quote is part of the match, so RPM does not also pick up RPM2 or RPM3.
        if (header[i].rfind("\"" + label + "\"", 0) == 0) {
            index = i;
        }
    }
    for (size_t l = 1; l < lines.size() && index < header.size(); ++l) {
        const std::vector<std::string> fields = split(lines[l], ',');
        // A field is empty on lines where its channel was not sampled. Skipping it makes the
        // result a list of samples, so an index into it is not a line number of the log.
        if (index < fields.size() && !fields[index].empty()) {
            values.push_back(atof(fields[index].c_str()));
        }
    }
    return values;
}

TEST(Inputs, EnginePulsesLogRpmFrequencyAndPeriod) {
    twp_unit::TempDir dir;
    // Timer 0 in RPM, timer 1 in Hz at 2 pulses a revolution, timer 2 in ms with
    // no signal.
    const std::string input =
        "{\"setTimerCfg\":{\"0\":{\"sr\":10},\"1\":{\"sr\":10,\"mode\":1,\"ppr\":2},"
        "\"2\":{\"sr\":10,\"mode\":2}}}\r"
        "{\"log\":1}\r";
    // No pulses are given for timer 2, which has to log 0 as its period.
    session(dir.path(), input, 4, {"--pulse", "0=100", "--pulse", "1=50"});
    const std::string log = read_file(dir.path() + "/sdcard/tw_0.log");
    const std::vector<double> rpm = column(log, "RPM");
    const std::vector<double> hz = column(log, "RPM2");
    const std::vector<double> ms = column(log, "RPM3");
    ASSERT_GT(rpm.size(), 20u) << log.substr(0, 400);
    // 100 pulses a second at one pulse a revolution are 100 * 60 = 6000 RPM. Timer 1 gets 50 a
    // second at two a revolution, which makes 25 Hz.
    EXPECT_EQ(6000.0, rpm.back());
    EXPECT_EQ(25.0, hz.back());
    EXPECT_EQ(0.0, ms.back());
    EXPECT_EQ(rpm.size(), hz.size()) << "every timer channel at its 10 Hz";
}

TEST(Inputs, CalibratedAccelerometerAndTheSimulatedCarsCornering) {
    twp_unit::TempDir dir;
    // The car leaves its grid spot at 5 s; calibrate at rest before that.
    const std::string input = "{\"calImu\":null}\r{\"log\":1}\r";
    // The calibration request comes before the one that starts the log, so the logged samples are
    // calibrated ones.
    session(dir.path(), input, 40, {"--gps", "sim"});
    const std::string log = read_file(dir.path() + "/sdcard/tw_0.log");
    const std::vector<double> x = column(log, "AccelX");
    const std::vector<double> y = column(log, "AccelY");
    const std::vector<double> z = column(log, "AccelZ");
    ASSERT_GT(y.size(), 100u);
    // At rest (the first second of the log): 0, 0 and 1 g within a count.
    for (size_t i = 10; i < 25; ++i) {
        EXPECT_NEAR(0.0, x[i], 0.011);
        EXPECT_NEAR(0.0, y[i], 0.011);
        EXPECT_NEAR(1.0, z[i], 0.011);
    }
    // Through the corners at 120 km/h on a 50 m radius: v^2 / r.
    const double v = 120.0 / 3.6;
    // 120 km/h is 33.33 m/s, and 33.33 squared over 50 m is 22.22 m/s2; divided by standard
    // gravity this gives about 2.27 g, the unit the column is logged in.
    const double lateral = v * v / 50.0 / 9.80665;
    EXPECT_NEAR(lateral, *std::max_element(y.begin(), y.end()), 0.05);
    // The expected peak along x is 4 m/s2, or about 0.41 g.
    EXPECT_NEAR(4.0 / 9.80665, *std::max_element(x.begin(), x.end()), 0.05)
        << "full acceleration off the grid";
}

TEST(Inputs, DigitalInputAndButtonThroughTheUnitAndOutputsOnStderr) {
    twp_unit::TempDir dir;
    const std::string scenario = dir.path() + "/s.txt";
    {
        // The stream lives in its own block so that the file is flushed and closed before the unit
        // is started on it.
        std::ofstream out(scenario);
        // A held press starts the log at 1 s, the next held one stops it at 4 s and the last
        // starts another at 5 s. Input 0 goes high at 2 s, in the middle of the first log, so that
        // log has to begin with 0 and end with 1.
        out << "0.5 usb {\"setGpioCfg\":{\"0\":{\"sr\":10}}}\n"
               "1   button press\n"
               "1.2 button release\n"
               "2   gpio 0=1\n"
               "3   button press\n"
               "3.01 button release\n"
               "4   button press\n"
               "4.2 button release\n"
               "5   button press\n"
               "5.2 button release\n";
    }
    // The session's own input stays empty, as the only request comes from the usb line of the
    // scenario.
    const twp_unit::UnitResult run =
        session(dir.path(), "", 6, {"--scenario", scenario, "--show-outputs"});
    const std::vector<double> first = column(read_file(dir.path() + "/sdcard/tw_0.log"), "GPIO1");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(0.0, first.front());
    EXPECT_EQ(1.0, first.back());
    // Three seconds at 10 Hz give 30 samples. Had the 10 ms press at 3 s stopped the log, there
    // would be about 20, well outside the tolerance of 3.
    EXPECT_NEAR(30.0, double(first.size()), 3.0) << "logged at 10 Hz from 1 s to 4 s";
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/sdcard/tw_1.log"))
        << "the third held press starts a new file";
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/sdcard/tw_2.log"))
        << "a 10 ms press does not count";
    EXPECT_NE(std::string::npos, run.err.find("PWM 0 period 100 duty 50: 20022.85 Hz, 2.50 V"));
}

}  // namespace
