// The script runtime within the heap: the whole unit boots, runs the factory
// script, takes a script upload in pages while another script runs and runs
// the uploaded script for minutes of logging, with no memory error anywhere:
// no "not enough memory" from the interpreter, no failed staging buffer, and
// no allocation of the interpreter refused (twp --heap-report). In the
// target-sized build (TWP_TARGET_SIZES) the heap is the target's 46,336 bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acceptance.h"
#include "kernel_host.h"
#include "unit_support.h"

namespace {

using acceptance::lines_of;
using acceptance::read_file;
using acceptance::session;
using acceptance::split;

// README's boost gauge.
const char kBoostScript[] =
    "setTickRate(10)\n"
    "boost = addChannel(\"Boost\", 10, 1, 0, 30, \"psi\")\n"
    "function onTick()\n"
    "  local psi = getAnalog(0) * 6\n"
    "  setChannel(boost, psi)\n"
    "  setAnalogOut(0, psi / 6)\n"
    "  txCAN(0, 0x123, 0, {psi}, 10)\n"
    "  writeSer(2, \"boost \" .. psi)\n"
    "end\n";

// An upload in 256-character pages, as README's example sends it.
std::string uploadInPages(const std::string &script) {
    std::string input;
    const size_t pages = script.empty() ? 1 : (script.size() + 255) / 256;
    for (size_t n = 0; n < pages; n++) {
        std::string data;
        for (char c : script.substr(n * 256, 256)) {
            if (c == '"' || c == '\\') {
                data += '\\';
            }
            data += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        input += "{\"setScriptCfg\":{\"data\":\"" + data + "\",\"page\":" + std::to_string(n) +
                 ",\"mode\":" + (n + 1 == pages ? "2" : "1") + "}}\r";
    }
    return input;
}

// The lines of the last log file of the run (a change of the logged channels,
// such as a script's addChannel, goes on in a new file).
std::vector<std::string> lastLogLines(const std::string &dataDir) {
    for (int n = 99; n >= 0; n--) {
        const std::string path = dataDir + "/sdcard/tw_" + std::to_string(n) + ".log";
        if (std::filesystem::exists(path)) {
            return lines_of(read_file(path));
        }
    }
    return {};
}

struct MemoryCase {
    const char *name;
    std::string script;  // uploaded while the factory script runs; empty: none
    double seconds;      // unit time, logging from the start
    const char *startup;  // the start-up line of the script that runs last
};

const MemoryCase kCases[] = {
    {"factory script", "", 20, "running lua script len(21)...done\r\n"},
    {"boost gauge for ten minutes", kBoostScript, 600, "running lua script len(233)...done\r\n"},
};

TEST(ScriptMemory, ScriptsRunWithinTheHeapWithoutAMemoryError) {
    for (const MemoryCase &c : kCases) {
        twp_unit::TempDir data;
        std::string input = "{\"log\":1}\r";
        if (!c.script.empty()) {
            input += uploadInPages(c.script);
        }
        twp_unit::UnitResult r =
            session(data.path(), input, c.seconds, {"--analog", "0=4", "--heap-report"});
        EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
        EXPECT_EQ(r.err.find("not enough memory"), std::string::npos) << c.name << r.err;
        EXPECT_EQ(r.err.find("alloc fail"), std::string::npos) << c.name << r.err;
        EXPECT_NE(r.err.find(c.startup), std::string::npos) << c.name << r.err;
        EXPECT_NE(r.err.find("interpreter allocations refused 0\n"), std::string::npos)
            << c.name << r.err;
        EXPECT_NE(r.err.find("twp: heap " + std::to_string(KERNEL_DEFAULT_HEAP_BYTES) + ","),
                  std::string::npos)
            << c.name << r.err;
        if (!c.script.empty()) {
            EXPECT_NE(r.out.find("{\"setScriptCfg\":{\"rc\":1}}"), std::string::npos)
                << c.name << r.out;
        }
        // Logging ran the whole time: the last line is stamped at the end.
        const std::vector<std::string> lines = lastLogLines(data.path());
        ASSERT_GT(lines.size(), 2u) << c.name;
        EXPECT_GE(std::stod(split(lines.back(), ',')[0]), (c.seconds - 1) * 1000) << c.name;
    }
}

// The gauge's column reads its input (4 V times 6) to the end of the run.
TEST(ScriptMemory, TheBoostGaugeLogsItsChannelToTheEnd) {
    twp_unit::TempDir data;
    twp_unit::UnitResult r = session(data.path(), "{\"log\":1}\r" + uploadInPages(kBoostScript),
                                     600, {"--analog", "0=4"});
    const std::vector<std::string> lines = lastLogLines(data.path());
    ASSERT_GT(lines.size(), 2u) << r.err;
    const std::vector<std::string> header = split(lines[0], ',');
    size_t column = header.size();
    for (size_t i = 0; i < header.size(); i++) {
        if (header[i].rfind("\"Boost\"", 0) == 0) {
            column = i;
        }
    }
    ASSERT_LT(column, header.size()) << lines[0];
    EXPECT_EQ(split(lines.back(), ',')[column], "24.0") << lines.back();
}

}  // namespace
