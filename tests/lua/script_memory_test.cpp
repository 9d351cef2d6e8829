// The script runtime within the heap: the whole unit boots, runs the factory
// script, takes a script upload in pages while another script runs and runs
// the uploaded script for minutes of logging, with no memory error anywhere:
// no "not enough memory" from the interpreter, no failed staging buffer, and
// no allocation of the interpreter refused (twp --heap-report). In the
// target-sized build (TWP_TARGET_SIZES) the heap is the target's 46,336 bytes.
// An upload finds room for its staging copy after a script that filled the heap.
#include <gtest/gtest.h>

#include <stdio.h>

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

// Ordinary code of twenty small functions (1,802 characters, 1,971 with the
// script's channel and its onTick), about 280 bytes of heap a function at the
// target's sizes once compiled. Each tick calls them all by name and logs
// their sum, 260.
std::string functionsScript() {
    std::string script = "total = addChannel(\"Total\", 10, 1, 0, 1000, \"\")\n";
    for (int n = 1; n <= 20; n++) {
        script += "function f" + std::to_string(n) + "(x) local a = x * " + std::to_string(n) +
                  " + 1 if a > 10 then return a - 3 else return a + 7 end end\n";
    }
    return script +
           "function onTick()\n"
           "  local s = 0\n"
           "  for n = 1, 20 do s = s + _G[string.format(\"f%d\", n)](1) end\n"
           "  setChannel(total, s)\n"
           "end\n";
}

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

// Every channel of the record (39) at 200 Hz, set through the API as a host
// would, before logging starts.
std::string allChannelsAt200Hz() {
    std::string input;
    const struct {
        const char *request;
        int channels;
    } inputs[] = {
        {"setAnalogCfg", 8}, {"setImuCfg", 4}, {"setTimerCfg", 3}, {"setGpioCfg", 3}, {"setPwmCfg", 4},
    };
    for (const auto &i : inputs) {
        input += std::string("{\"") + i.request + "\":{";
        for (int n = 0; n < i.channels; n++) {
            input += (n ? ",\"" : "\"") + std::to_string(n) + "\":{\"sr\":200}";
        }
        input += "}}\r";
    }
    input += "{\"setGpsCfg\":{\"sr\":200,\"pos\":1,\"speed\":1,\"dist\":1,\"alt\":1,\"sats\":1,"
             "\"qual\":1,\"dop\":1}}\r";
    input += "{\"setLapCfg\":{";
    const char *lap[] = {"lapCount", "lapTime", "predTime", "sector", "sectorTime", "elapsedTime",
                         "currentLap"};
    for (size_t n = 0; n < sizeof lap / sizeof lap[0]; n++) {
        input += std::string(n ? ",\"" : "\"") + lap[n] + "\":{\"sr\":200}";
    }
    return input + "}}\r";
}

// A track database of three circuits, uploaded as a host does (the last one
// writes it), and read back.
std::string trackUpload() {
    std::string input;
    for (int i = 0; i < 3; i++) {
        input += "{\"addTrackDb\":{\"mode\":" + std::string(i < 2 ? "1" : "2") +
                 ",\"index\":" + std::to_string(i) + ",\"track\":{\"id\":" + std::to_string(7 + i) +
                 ",\"type\":0,\"sf\":[4" + std::to_string(i) + ".5,2.5],\"sec\":[";
        for (int s = 0; s < 19; s++) {
            input += s ? ",[0.0,0.0]" : "[0.0,0.0]";
        }
        input += "]}}}\r";
    }
    return input + "{\"getTrackDb\":null}\r";
}

struct MemoryCase {
    const char *name;
    std::string before;  // requests before logging starts
    std::string script;  // uploaded while the factory script runs; empty: none
    std::string after;   // requests after the upload
    double seconds;      // unit time, logging from the start
    const char *startup;  // the start-up line of the script that runs last
    std::vector<std::string> replies;  // in the unit's output
};

const MemoryCase kCases[] = {
    {"factory script", "", "", "", 20, "running lua script len(21)...done\r\n", {}},
    {"boost gauge for ten minutes", "", kBoostScript, "", 600,
     "running lua script len(233)...done\r\n", {}},
    {"twenty functions", "", functionsScript(), "", 60, "running lua script len(1971)...done\r\n",
     {}},
    {"every channel at 200 Hz", allChannelsAt200Hz(), "", "", 60,
     "running lua script len(21)...done\r\n", {}},
    {"track database uploaded while the boost gauge runs", "", kBoostScript, trackUpload(), 60,
     "running lua script len(233)...done\r\n",
     {"{\"addTrackDb\":{\"rc\":1}}\r\n{\"addTrackDb\":{\"rc\":1}}\r\n{\"addTrackDb\":{\"rc\":1}}",
      "{\"trackDb\":{\"size\":3,"}},
};

TEST(ScriptMemory, ScriptsRunWithinTheHeapWithoutAMemoryError) {
    for (const MemoryCase &c : kCases) {
        twp_unit::TempDir data;
        std::string input = c.before + "{\"log\":1}\r";
        if (!c.script.empty()) {
            input += uploadInPages(c.script);
        }
        input += c.after;
        twp_unit::UnitResult r =
            session(data.path(), input, c.seconds, {"--analog", "0=4", "--heap-report"});
        EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
        EXPECT_EQ(r.err.find("not enough memory"), std::string::npos) << c.name << r.err;
        EXPECT_EQ(r.err.find("alloc fail"), std::string::npos) << c.name << r.err;
        EXPECT_EQ(r.err.find("could not allocate"), std::string::npos) << c.name << r.err;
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
        for (const std::string &reply : c.replies) {
            EXPECT_NE(r.out.find(reply), std::string::npos) << c.name << r.out;
        }
        // Logging ran the whole time: the last line is stamped at the end.
        const std::vector<std::string> lines = lastLogLines(data.path());
        ASSERT_GT(lines.size(), 2u) << c.name;
        EXPECT_GE(std::stod(split(lines.back(), ',')[0]), (c.seconds - 1) * 1000) << c.name;
    }
}

// The script's column holds what it computes to the end of the run: the
// gauge's input (4 V times 6), the functions' sum.
TEST(ScriptMemory, TheScriptsChannelIsLoggedToTheEnd) {
    const struct {
        const char *name;
        std::string script;
        const char *channel;
        const char *value;
        double seconds;
    } cases[] = {
        {"boost gauge", kBoostScript, "\"Boost\"", "24.0", 600},
        {"twenty functions", functionsScript(), "\"Total\"", "260.0", 60},
    };
    for (const auto &c : cases) {
        twp_unit::TempDir data;
        twp_unit::UnitResult r = session(data.path(), "{\"log\":1}\r" + uploadInPages(c.script),
                                         c.seconds, {"--analog", "0=4"});
        const std::vector<std::string> lines = lastLogLines(data.path());
        ASSERT_GT(lines.size(), 2u) << c.name << r.err;
        const std::vector<std::string> header = split(lines[0], ',');
        size_t column = header.size();
        for (size_t i = 0; i < header.size(); i++) {
            if (header[i].rfind(c.channel, 0) == 0) {
                column = i;
            }
        }
        ASSERT_LT(column, header.size()) << c.name << lines[0];
        EXPECT_EQ(split(lines.back(), ',')[column], c.value) << c.name << lines.back();
    }
}

// A script that filled the heap down to the interpreter's reserve, with
// garbage (it stopped the collector) or with live data, and then an upload in
// two pages, 15 s apart. The staging copy of the upload needs 10 KB: a full
// collection finds it among the garbage, and the script runs on until the
// upload ends; live data leaves the unit no choice but to stop the script for
// the upload. Either way every page is accepted and the new script runs.
struct FullHeapCase {
    const char *name;
    const char *script;
    bool runsOn;  // the old script runs on while the upload goes on
};

#ifdef TWP_TARGET_SIZES
constexpr bool kHostHeap = false;
#else
constexpr bool kHostHeap = true;
#endif

const FullHeapCase kFullHeapCases[] = {
    {"garbage, collector stopped",
     "full = false n = 0\n"
     "function onTick()\n"
     "  collectgarbage('stop') n = n + 1\n"
     "  if not full then\n"
     "    full = not pcall(function() for i = 1, 1e9 do local s = 'x' .. i end end)\n"
     "  end\n"
     "  if n == 10 then println('old script: tick 10') end\n"
     "end\n",
     // On the target's heap even collected garbage leaves no block for the
     // staging copy beside the interpreter, which is stopped for it.
     kHostHeap},
    {"live data",
     "full = false n = 0 list = nil\n"
     "function onTick()\n"
     "  n = n + 1\n"
     "  if not full then\n"
     "    full = not pcall(function() while true do list = {list} end end)\n"
     "  end\n"
     "  if n == 10 then println('old script: tick 10') end\n"
     "end\n",
     false},
};

// The setScriptCfg lines of `script`'s upload in 256-character pages.
std::vector<std::string> pageLines(const std::string &script) {
    std::vector<std::string> lines;
    std::string all = uploadInPages(script);
    for (size_t at = 0, end; (end = all.find('\r', at)) != std::string::npos; at = end + 1) {
        lines.push_back(all.substr(at, end - at));
    }
    return lines;
}

TEST(ScriptMemory, AnUploadAfterAScriptThatFilledTheHeapIsStored) {
    const std::string next = "println('new script ran')\n-- " + std::string(300, 'x') + "\n";
    const std::vector<std::string> pages = pageLines(next);
    ASSERT_EQ(pages.size(), 2u);
    for (const FullHeapCase &c : kFullHeapCases) {
        twp_unit::TempDir data;
        const std::string scenario = data.path() + "/scenario.txt";
        FILE *f = fopen(scenario.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "1 usb %s\n5 usb %s\n20 usb %s\n", pageLines(c.script)[0].c_str(),
                pages[0].c_str(), pages[1].c_str());
        fclose(f);
        twp_unit::UnitResult r =
            session(data.path(), "", 30, {"--scenario", scenario, "--heap-report"});
        EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
        EXPECT_EQ(acceptance::count_of(r.out, "{\"setScriptCfg\":{\"rc\":1}}"), 3u)
            << c.name << r.out;
        EXPECT_EQ(r.err.find("alloc fail"), std::string::npos) << c.name << r.err;
        // The script filled the heap: its allocations were refused.
        EXPECT_EQ(r.err.find("interpreter allocations refused 0\n"), std::string::npos)
            << c.name << r.err;
        const std::string startup =
            "running lua script len(" + std::to_string(next.size()) + ")...new script ran\r\n";
        EXPECT_NE(r.err.find(startup), std::string::npos) << c.name << r.err;
        EXPECT_EQ(r.err.find("old script: tick 10") != std::string::npos, c.runsOn)
            << c.name << r.err;
        EXPECT_EQ(r.err.find("lua: interpreter stopped for a script image") == std::string::npos,
                  c.runsOn)
            << c.name << r.err;
    }
}

}  // namespace
