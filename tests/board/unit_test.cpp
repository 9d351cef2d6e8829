// The whole unit as a host runs it: the twp binary, its options, a fast hour of
// unit time, resets that restart the unit, and a clean stop on a signal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <iterator>

#include <gtest/gtest.h>

#include "unit_support.h"

namespace {

using twp_unit::run_unit;
using twp_unit::TempDir;
using twp_unit::UnitProcess;
using twp_unit::without_sanitizer_notes;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". An empty part still ends the loop and gives the text's length plus one.
size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A file that cannot be opened reads as an empty string, so callers compare the size before they
// look at the content.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UnitOptions, HelpListsTheOptionsButNotTheHiddenOnes) {
    TempDir dir;
    auto result = run_unit({"--help"}, dir.path());
    EXPECT_EQ(0, result.exitCode);
    for (const char *option :
         {"--data DIR", "--clock realtime|fast", "--for SECONDS", "--log-stderr", "--help"}) {
        EXPECT_NE(std::string::npos, result.out.find(option)) << option;
    }
    // The search is for the bare prefix, so one check covers every option that starts with it.
    EXPECT_EQ(std::string::npos, result.out.find("--test-"));
    EXPECT_EQ(std::string::npos, result.out.find("--resumed"));
}

// Every model's options are listed, with the forms other models add (the
// telemetry port's devices), in lines a terminal of 80 columns shows whole, and
// in words rather than places in the source.
TEST(UnitOptions, HelpListsEveryModelsOptionsWithin80Columns) {
    TempDir dir;
    auto result = run_unit({"--help"}, dir.path());
    EXPECT_EQ(0, result.exitCode);
    for (const char *option :
         {"--usb stdio|pty[:LINK]|none",
          "--telemetry none|pty[:LINK]|sim900[:OPTIONS]|bt[:pty[:LINK]]",
          "--gps none|sim[:OPTIONS]|FILE|DEVICE", "--gps-loop", "--gps-verbatim",
          "--analog N=VOLTS", "--pulse N=HZ", "--accel-noise", "--scenario FILE",
          "--sd present|missing", "--can FILE", "--can-baud BPS", "--can-log FILE",
          "--obd SETTINGS", "--show-leds", "--show-outputs"}) {
        EXPECT_EQ(1u, count_of(result.out, option)) << option;
    }
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 80u) << line;
        for (const char *folder : {"board/", "src/", "app/", "kernel/"}) {
            EXPECT_EQ(std::string::npos, line.find(folder)) << line;
        }
    }
}

TEST(UnitOptions, BadOptionsExitWithUsageError) {
    // The list mixes an unknown option, bad values, a missing value and a value given to an option
    // that takes none. Zero seconds is refused just like a negative time.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--clock", "slow"}, {"--for", "-3"}, {"--for", "abc"},
        {"--for"},   {"--log-stderr=1"},  {"--usb-fd=3"},  {"--for", "0"},
    };
    for (const auto &args : cases) {
        // A new directory for each case keeps files from one run out of the next.
        TempDir dir;
        auto result = run_unit(args, dir.path());
        EXPECT_EQ(2, result.exitCode) << args[0];
        EXPECT_NE(std::string::npos, result.err.find("twp: ")) << args[0];
    }
}

TEST(UnitOptions, ContradictoryOptionsAreRefused) {
    TempDir dir;
    const std::string scenario = dir.path() + "/host.scenario";
    {
        // The scenario sends a line over USB, which cannot work together with "--usb none". The
        // file is closed before the unit starts, so the buffered line is on disk by then.
        FILE *f = fopen(scenario.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("1 usb {\"log\":1}\n", f);
        fclose(f);
    }
    auto result = run_unit({"--clock", "fast", "--for", "2", "--usb", "none", "--scenario", scenario},
                           dir.path());
    EXPECT_EQ(2, result.exitCode) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("--usb none")) << result.err;
}

// One unit per data directory, across its own resets; the next run gets it once
// the first has stopped.
TEST(UnitBoot, ASecondUnitOnTheSameDataDirectoryIsRefused) {
    UnitProcess first;
    ASSERT_TRUE(first.start({"--clock", "realtime", "--test-reset-at", "0.2"}));
    // The first unit resets itself 0.2 s into real time. Waiting 0.8 s means the second unit meets
    // the restarted one, which shows that the directory stays claimed across the reset.
    usleep(800 * 1000);
    auto second = run_unit({"--clock", "fast", "--for", "1"}, first.data_dir());
    // A directory in use exits with 1, apart from the 2 that the option errors give.
    EXPECT_EQ(1, second.exitCode);
    EXPECT_NE(std::string::npos, second.err.find("in use by another twp")) << second.err;
    EXPECT_TRUE(first.running());
    first.send_signal(SIGTERM);
    EXPECT_EQ(0, first.wait(20)) << first.err();
    // Confirms that the reset really happened; without it the refusal above would say nothing
    // about restarts.
    EXPECT_NE(std::string::npos, first.err().find("restarted")) << first.err();
    auto third = run_unit({"--clock", "fast", "--for", "1"}, first.data_dir());
    EXPECT_EQ(0, third.exitCode) << third.err;
}

// Two units side by side, each for an hour of unit time.
TEST(UnitBoot, FastHourRunsDeterministically) {
    const std::vector<std::string> args = {"--clock", "fast", "--for", "3600", "--log-stderr"};
    UnitProcess a, b;
    // Both units are started before either is waited for, so they run at the same time and compete
    // for the host. A dependence on host timing would show up as a difference between the two
    // logs.
    ASSERT_TRUE(a.start(args));
    ASSERT_TRUE(b.start(args));
    a.close_stdin();
    b.close_stdin();
    EXPECT_EQ(0, a.wait(240)) << a.err();
    EXPECT_EQ(0, b.wait(240)) << b.err();
    EXPECT_EQ(without_sanitizer_notes(a.err()), without_sanitizer_notes(b.err()));
    // Two empty logs would also compare equal, so the text is checked for a line the firmware
    // writes.
    EXPECT_NE(std::string::npos, a.err().find("sample rate")) << "the log is mirrored";
    EXPECT_EQ(0u, count_of(a.err(), "restarted after")) << "the watchdog never fires";

    struct stat st;
    ASSERT_EQ(0, stat((a.data_dir() + "/flash.bin").c_str(), &st));
    EXPECT_EQ(256 * 1024, st.st_size);
    ASSERT_EQ(0, stat((a.data_dir() + "/sdcard").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(UnitBoot, CreatesAMissingDataDirectory) {
    // Neither "a" nor "a/b" exists yet, so the unit has to create both levels.
    TempDir dir;
    std::string nested = dir.path() + "/a/b";
    auto result = run_unit({"--clock", "fast", "--for", "1"}, nested);
    EXPECT_EQ(0, result.exitCode) << result.err;
    struct stat st;
    EXPECT_EQ(0, stat((nested + "/flash.bin").c_str(), &st));
}

// A stalled heartbeat lets the watchdog fire 2 s after the last restart; the
// unit restarts once with the cause recorded, keeps its flash and carries unit
// time on to the end of --for.
TEST(UnitReset, WatchdogResetRestartsTheUnitOnce) {
    TempDir dir;
    // A marker in the program area, which no record region covers.
    const size_t markerAt = 0x10000;
    // 0xFF is what erased flash reads as, so the first start finds no stored records and has to
    // write its defaults.
    std::string image(256 * 1024, '\xFF');
    // Six characters replace six, so the image keeps its 262144 bytes and can be compared by size
    // afterwards.
    image.replace(markerAt, 6, "marker");
    {
        // The inner block closes the stream, which flushes the image to disk before the unit opens
        // it.
        std::ofstream out(dir.path() + "/flash.bin", std::ios::binary);
        out << image;
    }
    auto result =
        run_unit({"--clock", "fast", "--for", "20", "--test-stall-at", "3", "--log-stderr"},
                 dir.path(), "", 60);
    EXPECT_EQ(0, result.exitCode) << result.err;
    // The time follows from the 5 ms tick: with restarts ignored from 3 s, the last one that
    // counts is at 2.995 s, and the 2 s period ends at 4.995 s.
    const std::string restarted = "twp: restarted after a watchdog reset at 4.995 s\n";
    EXPECT_EQ(1u, count_of(result.err, restarted)) << result.err;
    // The shorter text matches a restart of any cause at any time, so this also rules out a second
    // stall after the reset.
    EXPECT_EQ(1u, count_of(result.err, "restarted after"));
    // The records the first start stored are found again after the reset.
    size_t at = result.err.find(restarted);
    ASSERT_NE(std::string::npos, at);
    // The search begins at the restart line because the first start, on blank flash, is expected
    // to write defaults.
    EXPECT_EQ(std::string::npos, result.err.find("flashing default", at)) << result.err;

    std::string after = read_file(dir.path() + "/flash.bin");
    // Has to hold before the marker is compared, since compare throws when its position lies past
    // the end of the string.
    ASSERT_EQ(image.size(), after.size());
    EXPECT_TRUE(after.compare(markerAt, 6, "marker") == 0);
}

TEST(UnitReset, ProcessorResetRestartsTheUnit) {
    TempDir dir;
    auto result =
        run_unit({"--clock", "fast", "--for", "10", "--test-reset-at", "2.5"}, dir.path(), "", 60);
    EXPECT_EQ(0, result.exitCode) << result.err;
    // The restart carries the requested time itself, with no watchdog period added as there is
    // after a stall.
    EXPECT_EQ(1u, count_of(result.err, "twp: restarted after a processor reset at 2.500 s"))
        << result.err;
}

TEST(UnitReset, ResetsAreDeterministic) {
    TempDir first, second;
    // A stall at 7 s brings the watchdog reset at about 9 s, well inside the 30 s, so the logs
    // compared span a restart.
    const std::vector<std::string> args = {"--clock",         "fast", "--for",       "30",
                                           "--test-stall-at", "7",    "--log-stderr"};
    auto a = run_unit(args, first.path(), "", 60);
    auto b = run_unit(args, second.path(), "", 60);
    EXPECT_EQ(0, a.exitCode);
    EXPECT_EQ(without_sanitizer_notes(a.err), without_sanitizer_notes(b.err));
}

TEST(UnitStop, SignalStopsCleanly) {
    for (int sig : {SIGTERM, SIGINT}) {
        UnitProcess unit;
        ASSERT_TRUE(unit.start({"--clock", "realtime"}));
        // Gives the unit time to start; a signal that arrives before its handlers are installed
        // would kill the process instead of stopping it cleanly.
        usleep(300 * 1000);
        unit.send_signal(sig);
        EXPECT_EQ(0, unit.wait(20)) << sig << unit.err();
        struct stat st;
        EXPECT_EQ(0, stat((unit.data_dir() + "/flash.bin").c_str(), &st));
        // The flash file must have its full size after the stop, not merely exist.
        EXPECT_EQ(256 * 1024, st.st_size);
    }
}

}  // namespace
