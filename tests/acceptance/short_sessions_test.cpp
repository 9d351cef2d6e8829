// Very short logging sessions on the whole unit: logging turned on and off
// every 50 ms of unit time. Every start the unit acknowledges gives a file of
// its own with the header and the session's records, however short.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acceptance.h"
#include "unit_support.h"

namespace {

using acceptance::count_of;
using acceptance::lines_of;
using acceptance::read_file;
using acceptance::split;

TEST(ShortSessions, NinetyNineToggledSessionsGiveNinetyNineFilesOfRecords) {
    twp_unit::TempDir dir;
    const std::string scenario = dir.path() + "/toggle.txt";
    constexpr int kSessions = 99;
    {
        std::ofstream out(scenario);
        for (int i = 0; i < kSessions; ++i) {
            char line[64];
            snprintf(line, sizeof line, "%.3f usb {\"log\":1}\n%.3f usb {\"log\":0}\n",
                     0.5 + 0.1 * i, 0.55 + 0.1 * i);
            out << line;
        }
    }
    const std::string data = dir.path() + "/d";
    const twp_unit::UnitResult r =
        twp_unit::run_unit({"--usb", "stdio", "--clock", "fast", "--for", "11", "--log-stderr",
                            "--scenario", scenario},
                           data, "", 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "{\"log\":{\"rc\":1}}"), size_t(2 * kSessions));
    EXPECT_EQ(count_of(r.err, "Logging started"), size_t(kSessions));
    EXPECT_EQ(count_of(r.err, "Logging: wrote 0\r"), 0u) << r.err;

    size_t records = 0;
    for (int n = 0; n < kSessions; ++n) {
        SCOPED_TRACE("tw_" + std::to_string(n) + ".log");
        const std::vector<std::string> lines =
            lines_of(read_file(data + "/sdcard/tw_" + std::to_string(n) + ".log"));
        ASSERT_GE(lines.size(), 2u);  // the header and at least the first record
        const size_t fields = split(lines[0], ',').size();
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(split(lines[i], ',').size(), fields);
        }
        records += lines.size() - 1;
    }
    EXPECT_FALSE(
        std::filesystem::exists(data + "/sdcard/tw_" + std::to_string(kSessions) + ".log"));
    // The factory channels fall due every 40 ms (25 Hz) or 100 ms (10 Hz): a
    // 50 ms session holds one record or two, and none is lost.
    EXPECT_GE(records, size_t(kSessions));
    EXPECT_LE(records, size_t(2 * kSessions));
}

}  // namespace
