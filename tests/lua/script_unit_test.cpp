// The script runtime on the whole unit, through its USB port: start-up lines,
// uploads and reloads, recovery after a watchdog reset, the shell's interpreter,
// the tick-rate table, bindings on the real modules, and scripts that run away,
// allocate without bound or recurse without end while logging goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acceptance.h"
#include "unit_support.h"

namespace {

using acceptance::count_of;
using acceptance::kPrompt;
using acceptance::lines_of;
using acceptance::read_file;
using acceptance::session;
using acceptance::split;

// Logged once for each load of the 21-character default script, so counting this line counts the
// loads.
const std::string kStartupDefault = "running lua script len(21)...done\r\n";

// A script upload in one page (scripts here are shorter than 256 characters).
std::string upload(const std::string &script) {
    // Escapes the script for a JSON string: quotes and backslashes gain a backslash, and a line
    // end becomes the two characters \n. Other control characters pass through unchanged, so
    // scripts must not contain them.
    std::string data;
    for (char c : script) {
        if (c == '"' || c == '\\') {
            data += '\\';
        }
        data += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return "{\"setScriptCfg\":{\"data\":\"" + data + "\",\"page\":0,\"mode\":2}}\r";
}

// Shell lines typed into the interpreter, leaving it afterwards.
std::string shellLua(const std::vector<std::string> &lines) {
    // The closing exit hands the port back to the shell, so a command or a second interpreter
    // visit can follow in the same input, as the tick-rate test does.
    std::string input = "\rlua\r";
    for (const std::string &line : lines) {
        input += line + "\r";
    }
    return input + "exit\r";
}

// What the interpreter wrote for `line` (its echo up to the next prompt).
std::string replyTo(const std::string &out, const std::string &line) {
    // The prompt is part of the search text, so the same words in the middle of a longer line do
    // not match. The first match wins, so a line whose reply matters should be typed only once per
    // session.
    const std::string echo = "> " + line + "\r\n";
    size_t at = out.find(echo);
    if (at == std::string::npos) {
        // Differs from an empty reply, which is a valid result for a line that prints nothing.
        return "<no echo>";
    }
    at += echo.size();
    size_t end = out.find("> ", at);
    // With "> println(1+1)\r\n2.0\r\n> " in the output this returns "2.0\r\n". A reply that itself
    // contains "> " would be cut there; with no later prompt, the rest of the output is returned.
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class ScriptUnit : public ::testing::Test {
  protected:
    // Holds what the unit stores. Sessions of one test share it, so a script uploaded in one
    // session is what the next one starts with.
    twp_unit::TempDir dir;
};

TEST_F(ScriptUnit, DefaultScriptStartsAndShellInterpreterRunsLines) {
    const std::vector<std::string> lines = {
        "println(1+1)",
        "x =",
        "println(type(math), type(print), type(function() end))",
        "println(tostring(1) .. ' ' .. 1/3)",
        "println(string.format('%d|%5.2f|%e|%-4i|', 3.99, 1.5, 0.125, 7))",
        "print('no line end') println()",
        "println(nil) println(true)",
        "println(getStackSize(1, 'a', nil))",
        "print('hidden', 7)",
        "error('boom')",
        "os.execute('true')",
        "io.write('x')",
        "require('x')",
        "dofile('/etc/passwd')",
        "println(loadfile('/etc/passwd'))",
        "println(os.getenv, os.remove, os.exit, os.time() >= 0, os.clock() > 0)",
        "debug.sethook()",
    };
    twp_unit::UnitResult r = session(dir.path(), shellLua(lines));
    EXPECT_NE(r.err.find(kStartupDefault + "lua: memory usage: "), std::string::npos) << r.err;
    const struct {
        const char *line, *reply;
    } cases[] = {
        {"println(1+1)", "2.0\r\n"},
        {"x =", "error: ([string \"\"]:1: unexpected symbol near '<eof>')\r\n"},
        {"println(type(math), type(print), type(function() end))", "rotable\r\n"},
        {"println(tostring(1) .. ' ' .. 1/3)", "1.0 0.333\r\n"},
        {"println(string.format('%d|%5.2f|%e|%-4i|', 3.99, 1.5, 0.125, 7))",
         "3|  1.5|0.125|7   |\r\n"},
        {"print('no line end') println()", "no line end"},
        {"println(nil) println(true)", "\r\n\r\n"},
        {"println(getStackSize(1, 'a', nil))", "3.0\r\n"},
        {"print('hidden', 7)", "hidden"},
        {"error('boom')", "error: ([string \"\"]:1: boom)\r\n"},
        {"os.execute('true')",
         "error: ([string \"\"]:1: attempt to call field 'execute' (a nil value))\r\n"},
        {"io.write('x')",
         "error: ([string \"\"]:1: attempt to index global 'io' (a nil value))\r\n"},
        {"require('x')",
         "error: ([string \"\"]:1: attempt to call global 'require' (a nil value))\r\n"},
        {"dofile('/etc/passwd')",
         "error: ([string \"\"]:1: dofile: scripts cannot read files on this unit)\r\n"},
        {"println(loadfile('/etc/passwd'))", "\r\n"},
        {"println(os.getenv, os.remove, os.exit, os.time() >= 0, os.clock() > 0)", "\r\n"},
        {"debug.sethook()",
         "error: ([string \"\"]:1: debug.sethook: the hook is reserved by the unit)\r\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(replyTo(r.out, c.line), c.reply) << c.line;
    }
    EXPECT_NE(r.out.find("> exit\r\n\r\n" + kPrompt), std::string::npos) << r.out;
}

// An error handler that fails is called again for its own error, some hundred
// C calls deep, each library function with its string buffer on the task's
// stack: the call ends with Lua's "error in error handling" and the unit goes on.
// On the target's heap the deeper chains run out of memory first, and a memory
// error is not passed to a handler: the call ends with "not enough memory".
#ifdef TWP_TARGET_SIZES
#define DEEP_HANDLER_CHAIN_ENDS "not enough memory\r\n"
#else
#define DEEP_HANDLER_CHAIN_ENDS "error in error handling\r\n"
#endif
TEST_F(ScriptUnit, FailingErrorHandlersEndWithAnError) {
    const struct {
        const char *line, *reply;
    } cases[] = {
        {"println(select(2, xpcall(debug.getupvalue, string.gsub)))",
         "error in error handling\r\n"},
        {"println(select(2, xpcall(error, table.concat)))", DEEP_HANDLER_CHAIN_ENDS},
        {"println(select(2, xpcall(error, string.rep)))", DEEP_HANDLER_CHAIN_ENDS},
        {"println('still here')", "still here\r\n"},
    };
    std::vector<std::string> lines;
    for (const auto &c : cases) {
        lines.push_back(c.line);
    }
    twp_unit::UnitResult r = session(dir.path(), shellLua(lines));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto &c : cases) {
        EXPECT_EQ(replyTo(r.out, c.line), c.reply) << c.line;
    }
}

TEST_F(ScriptUnit, TickRateReadsBackAsTheTableSaysAndSurvivesAReload) {
    // The values read back fit a period of whole ticks at 200 ticks a second, with both divisions
    // cut down. For 17, 200 / 17 gives 11 ticks and 200 / 11 gives 18; for 29 and 30 the period is
    // 6 ticks, which reads back as 33.
    const struct {
        int set, readBack;
    } rates[] = {{1, 1},   {3, 3},   {10, 10}, {16, 16}, {17, 18}, {19, 20}, {21, 22},
                 {23, 25}, {24, 25}, {26, 28}, {27, 28}, {29, 33}, {30, 33}};
    std::vector<std::string> lines;
    for (const auto &r : rates) {
        // Setting and reading share a line, so each line has its own text and replyTo can find its
        // answer.
        lines.push_back("setTickRate(" + std::to_string(r.set) + ") println(getTickRate())");
    }
    // Out of range: the rate stays at 10.
    lines.push_back(
        "setTickRate(10) setTickRate(31) setTickRate(-1) setTickRate(1000) "
        "setTickRate(0) println(getTickRate())");
    std::string input = shellLua(lines) + "reloadScript\r" + shellLua({"println(getTickRate())"});
    twp_unit::UnitResult r = session(dir.path(), input, 5);
    for (size_t i = 0; i < sizeof rates / sizeof rates[0]; i++) {
        EXPECT_EQ(replyTo(r.out, lines[i]), std::to_string(rates[i].readBack) + ".0\r\n")
            << lines[i];
    }
    EXPECT_EQ(replyTo(r.out, lines.back()), "10.0\r\n");
    EXPECT_NE(r.out.find("reloadScript\r\nresult=\"ok\";"), std::string::npos) << r.out;
    // One load at start-up and one for reloadScript.
    EXPECT_EQ(count_of(r.err, kStartupDefault), 2u) << r.err;
    // Only the line typed after the reload has the prompt directly before println; the earlier
    // ones begin with setTickRate and cannot match.
    EXPECT_EQ(replyTo(r.out, "println(getTickRate())"), "10.0\r\n");
}

TEST_F(ScriptUnit, UploadReloadsAndStartupErrorsAreLogged) {
    // A syntax error; then a script that defines onTick before its main chunk
    // fails, and an onTick that fails every call without a word in the log.
    std::string input = upload("x =") + "\r";
    // The error is logged while the script loads, so it lands between the dots and "done" of the
    // start-up line.
    twp_unit::UnitResult first = session(dir.path(), input, 2);
    EXPECT_NE(first.err.find("running lua script len(3)...lua: startup script error: "
                             "([string \"startup\"]:1: unexpected symbol near '<eof>')\r\n"
                             "done\r\n"),
              std::string::npos)
        << first.err;

    // n and onTick are set before the main chunk raises its error, so later ticks can show that a
    // failed start does not undo them.
    input = upload(
        "n = 0 function onTick() n = n + 1 println('tick ' .. n) end "
        "error('late')");
    twp_unit::UnitResult second = session(dir.path(), input, 4);
    EXPECT_NE(second.err.find("lua: startup script error: ([string \"startup\"]:1: late)\r\n"),
              std::string::npos)
        << second.err;
    // A count of 3 proves that onTick goes on being called and that n keeps its value between
    // calls.
    EXPECT_NE(second.err.find("tick 3.0\r\n"), std::string::npos) << second.err;

    // runScript loads the stored script again, from scratch.
    twp_unit::UnitResult upload3 =
        session(dir.path(), upload("function onTick() error('every time') end"), 1);
    // The next session relies on this script being stored, so there is no point in going on
    // without the acknowledgement.
    ASSERT_NE(upload3.out.find("{\"setScriptCfg\":{\"rc\":1}}"), std::string::npos);
    twp_unit::UnitResult third = session(dir.path(), "{\"runScript\":null}\r", 3);
    EXPECT_NE(third.out.find("{\"runScript\":{\"rc\":1}}"), std::string::npos) << third.out;
    // The uploaded script is 41 characters long. It loads once when the session starts and again
    // for runScript.
    EXPECT_EQ(count_of(third.err, "running lua script len(41)...done\r\n"), 2u) << third.err;
    EXPECT_EQ(third.err.find("every time"), std::string::npos);
}

TEST_F(ScriptUnit, WatchdogResetSkipsTheScriptUntilRunScript) {
    // Shows first that the script runs when nothing is wrong; otherwise its absence after the
    // reset would prove nothing.
    twp_unit::UnitResult first = session(dir.path(), upload("println('script ran')"), 3);
    ASSERT_NE(first.err.find("script ran"), std::string::npos) << first.err;

    // The watchdog fires 2 s after the stall at 1 s; runScript comes at 6 s.
    const std::string scenario = dir.path() + "/scenario.txt";
    // A scenario line gives the second, the port and the text to send. The command has to arrive
    // after the reset, or it would not test the way out of recovery.
    FILE *f = fopen(scenario.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("6 usb {\"runScript\":null}\n", f);
    fclose(f);
    // The session lasts 9 s, which leaves time after the command at 6 s for the script to load and
    // print.
    twp_unit::UnitResult r =
        session(dir.path(), "", 9, {"--show-leds", "--test-stall-at", "1", "--scenario", scenario});
    const size_t crash =
        r.err.find("lua: Crash detected- bypassing Lua script for recovery mode\r\n");
    ASSERT_NE(crash, std::string::npos) << r.err;
    const size_t led = r.err.find("LED 3 on", crash);
    EXPECT_NE(led, std::string::npos) << r.err;
    // The search starts at the crash message, because the script also ran at the normal start
    // before the stall.
    const size_t ran = r.err.find("script ran", crash);
    ASSERT_NE(ran, std::string::npos) << r.err;
    // A missing start line gives npos, the largest value, and so fails here as well. The uploaded
    // script happens to be 21 characters long, like the default one, so it is the text "script
    // ran" that tells them apart.
    EXPECT_LT(r.err.find("running lua script len(21)...", crash), ran) << r.err;
    EXPECT_NE(r.out.find("{\"runScript\":{\"rc\":1}}"), std::string::npos) << r.out;
}

// A fault of the host process stands for a processor fault, whose handler waits
// for the watchdog: the next start skips the script as after a watchdog reset,
// once.
TEST_F(ScriptUnit, AHostFaultSkipsTheScriptAtTheNextStart) {
    // Under AddressSanitizer the unit's own fault handler takes the signal
    // only when the sanitizer lets a program install one.
    const char *sanitizer = getenv("ASAN_OPTIONS");
    const std::string options = sanitizer && *sanitizer ? std::string(sanitizer) + ":" : "";
    setenv("ASAN_OPTIONS", (options + "allow_user_segv_handler=1").c_str(), 1);
    twp_unit::UnitResult first = session(dir.path(), upload("println('script ran')"), 3);
    ASSERT_NE(first.err.find("script ran"), std::string::npos) << first.err;
    {
        twp_unit::UnitProcess unit(dir.path());
        ASSERT_TRUE(unit.start({"--usb", "stdio", "--clock", "realtime", "--log-stderr"}));
        ASSERT_TRUE(unit.write("{\"hb\":null}\r"));
        ASSERT_TRUE(unit.wait_for("{\"hb\":", 10));
        unit.send_signal(SIGSEGV);
        EXPECT_EQ(unit.wait(10), 128 + SIGSEGV);
        EXPECT_NE(unit.err().find("script ran"), std::string::npos) << unit.err();
    }
    const std::string bypass = "lua: Crash detected- bypassing Lua script for recovery mode\r\n";
    twp_unit::UnitResult after = session(dir.path(), "", 3, {"--show-leds"});
    EXPECT_NE(after.err.find("twp: the last run ended in a fault (signal 11)"), std::string::npos)
        << after.err;
    EXPECT_NE(after.err.find(bypass), std::string::npos) << after.err;
    EXPECT_NE(after.err.find("LED 3 on"), std::string::npos) << after.err;
    EXPECT_EQ(after.err.find("script ran"), std::string::npos) << after.err;
    twp_unit::UnitResult again = session(dir.path(), "", 3);
    EXPECT_EQ(again.err.find(bypass), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("script ran"), std::string::npos) << again.err;
}

// Debug information of a suspended coroutine's light function once corrupted
// the interpreter's stacks: the stored script crashed the unit on every start.
TEST_F(ScriptUnit, StoredCoroutineDebugScriptRunsOnEveryStart) {
    const std::string script =
        "local co = coroutine.create(function() coroutine.yield() end) "
        "coroutine.resume(co) debug.getinfo(co, 0, 'f') debug.getinfo(co, 0, 'f') "
        "coroutine.resume(co, 1, 2, 3) collectgarbage() println('survived')";
    twp_unit::UnitResult first = session(dir.path(), upload(script), 3);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("{\"setScriptCfg\":{\"rc\":1}}"), std::string::npos) << first.out;
    EXPECT_EQ(count_of(first.err, "survived\r\n"), 1u) << first.err;
    const std::string line =
        "co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) "
        "debug.getinfo(co, 0, 'f') debug.getinfo(co, 0, 'f') coroutine.resume(co, 1, 2, 3) "
        "collectgarbage() println(coroutine.status(co))";
    for (int start = 0; start < 2; start++) {
        twp_unit::UnitResult again = session(dir.path(), shellLua({line}), 3);
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(count_of(again.err, "survived\r\n"), 1u) << again.err;
        EXPECT_EQ(replyTo(again.out, line), "dead\r\n") << again.out;
    }
}

const struct {
    const char *name, *script, *shellReply;
} kHostileScripts[] = {
    {"runaway", "startLogging() function onTick() while true do end end", "1.0\r\n"},
    {"pcall loop",
     "startLogging() function onTick() while true do "
     "pcall(function() while true do end end) end end",
     "1.0\r\n"},
    {"allocation", "startLogging() t = {} function onTick() while true do t[#t + 1] = {} end end",
     // The table's last growth failed with room left for a line.
     "1.0\r\n"},
    {"recursion",
     "startLogging() local function f(n) return 1 + f(n + 1) end function onTick() f(1) end",
     "1.0\r\n"},
    {"patterns",
     "startLogging() function onTick() "
     "string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b') end",
     "1.0\r\n"},
    // One library call that shifts two thousand million elements in C.
    {"library loop", "startLogging() function onTick() table.insert({}, -2^31 + 1, 1) end",
     "1.0\r\n"},
    {"plain find",
     "startLogging() s = string.rep('a', 8000) p = string.rep('a', 4000) .. 'b' "
     "function onTick() while true do string.find(s, p, 1, true) end end",
     "1.0\r\n"},
    {"collector", "startLogging() function onTick() while true do collectgarbage() end end",
     "1.0\r\n"},
    // The main chunk runs away in library calls before any onTick.
    {"main chunk", "startLogging() while true do table.insert({}, -1e7, 1) end", "1.0\r\n"},
    // The other library calls whose work grows with their arguments, on the
    // largest of them: the widest format, long dates, unpack, concat, rep.
    {"large arguments",
     "startLogging() s = ('x'):rep(1e3) t = {} for i=1,300 do t[i]='a' end "
     "function onTick() while true do local x = ('%99.99f%-99s'):format(3e38, s) .. "
     "os.date(('%c'):rep(50)) .. tostring(-3e38) .. select('#', unpack(t)) .. "
     "table.concat(t) .. s:rep(4) end end",
     "1.0\r\n"},
};

// The Interval column of the log file of a minute of logging under `script`.
std::vector<std::string> minuteOfLogging(const std::string &script) {
    // A directory of its own gives each script the same starting state, which the comparison of
    // two logs needs.
    twp_unit::TempDir data;
    session(data.path(), upload(script), 60);
    std::vector<std::string> intervals;
    for (const std::string &line : lines_of(read_file(data.path() + "/sdcard/tw_0.log"))) {
        // No line is filtered out, so the first column of the header is compared too.
        intervals.push_back(split(line, ',')[0]);
    }
    return intervals;
}

TEST_F(ScriptUnit, HostileScriptsLeaveEveryLogLine) {
    // The reference is a script that also starts logging but does nothing in onTick, so any
    // difference comes from the hostile code.
    const std::vector<std::string> baseline =
        minuteOfLogging("startLogging() function onTick() end");
    // Two empty logs would compare equal, so the reference must be long enough to mean something:
    // 1500 lines in 60 s is 25 a second.
    ASSERT_GT(baseline.size(), 1500u);
    for (const auto &s : kHostileScripts) {
        std::vector<std::string> intervals = minuteOfLogging(s.script);
        // Compares the whole column, so a missing, extra or late line fails, not just a wrong
        // total.
        EXPECT_EQ(intervals, baseline) << s.name;
    }
}

// In real time, the unit answers while the script misbehaves, and the shell's
// interpreter gets its turn.
TEST_F(ScriptUnit, HostileScriptsLeaveTheUnitAnswering) {
    for (const auto &s : kHostileScripts) {
        twp_unit::TempDir data;
        twp_unit::UnitProcess unit(data.path());
        ASSERT_TRUE(unit.start({"--usb", "stdio", "--clock", "realtime", "--log-stderr"}));
        ASSERT_TRUE(unit.write(upload(s.script)));
        ASSERT_TRUE(unit.wait_for("{\"setScriptCfg\":{\"rc\":1}}", 10)) << s.name;
        // Two seconds for the reload and the script's first onTick.
        unit.wait_for("\x01 not written", 2.5);
        EXPECT_NE(unit.err().find("Logging started"), std::string::npos) << s.name << unit.err();
        for (int i = 0; i < 3; i++) {
            size_t from = unit.out().size();
            ASSERT_TRUE(unit.write("{\"hb\":null}\r"));
            EXPECT_TRUE(unit.wait_for("{\"hb\":", 5, from)) << s.name;
        }
        size_t from = unit.out().size();
        ASSERT_TRUE(unit.write(shellLua({"println(isLogging())"})));
        EXPECT_TRUE(
            unit.wait_for("> println(isLogging())\r\n" + std::string(s.shellReply), 10, from))
            << s.name << unit.out().substr(from);
        // SIGTERM stops the unit while the script still runs.
        unit.send_signal(SIGTERM);
        EXPECT_EQ(unit.wait(10), 0) << s.name;
    }
}

TEST_F(ScriptUnit, BindingsReachTheRealModules) {
    // The checks below pick replies by index, so a new line belongs at the end. id is a global,
    // because a local would be gone by the time the next line runs.
    const std::vector<std::string> lines = {
        "println(getAnalog(3))",
        "println(getAnalog(8), getAnalog())",
        "setLed(2, 1) setLed(2, 0) setLed(1, 5)",
        "id = addChannel('BoostPressureX', 10, 1, 0, 30.7, 'psi') println(id)",
        "println(addChannel('BoostPressureX', 25))",
        "setChannel(id, 12.5)",
        "println(isLogging()) startLogging()",
        "println(getTicksPerSecond(), getTickCount() > 0)",
        "println(getLapCount(), getGpsSats(), getGpsQuality())",
        "setBgStream(1) println(getBgStream()) setBgStream(2) println(getBgStream())",
        "writeSer(9, 'x') println(readSer(4))",
    };
    std::string input = shellLua(lines) + "{\"getMeta\":null}\r";
    twp_unit::UnitResult r = session(dir.path(), input, 3, {"--analog", "3=1.25", "--show-leds"});
    // The input reads about 0.005 V per count, so the tolerance allows for about two counts.
    EXPECT_NEAR(std::stof(replyTo(r.out, lines[0])), 1.25f, 0.01f);
    // Inputs run from 0 to 7, so 8 gives -1. The second argument is not printed.
    EXPECT_EQ(replyTo(r.out, lines[1]), "-1.0\r\n");
    EXPECT_NE(r.err.find("LED 2 on"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("LED 2 off"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("LED 1 on"), std::string::npos) << r.err;
    EXPECT_EQ(replyTo(r.out, lines[3]), "0.0\r\n");
    // The same name gives the same id again instead of taking a second channel.
    EXPECT_EQ(replyTo(r.out, lines[4]), "0.0\r\n");
    // isLogging is read before startLogging on the same line, so 0 is right although logging
    // starts straight after.
    EXPECT_EQ(replyTo(r.out, lines[6]), "0.0\r\n");
    EXPECT_EQ(replyTo(r.out, lines[7]), "200.0\r\n");
    EXPECT_EQ(replyTo(r.out, lines[8]), "0.0\r\n");
    // Setting 2 reads back as 0, so a nonzero value alone does not turn the stream on.
    EXPECT_EQ(replyTo(r.out, lines[9]), "1.0\r\n0.0\r\n");
    EXPECT_EQ(replyTo(r.out, lines[10]), "");  // no device on port 4: no result
    // The second addChannel replaced the first one's configuration; the name is
    // cut to 11 characters. The log file has the column too.
    EXPECT_NE(r.out.find("{\"nm\":\"BoostPressu\",\"ut\":\"\",\"min\":0.0,\"max\":1000.0,"
                         "\"prec\":2,\"sr\":25}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(read_file(dir.path() + "/sdcard/tw_0.log").find("\"BoostPressu\"|\"\"|0.0|1000.0|25"),
              std::string::npos);
    EXPECT_NE(r.err.find("Logging started"), std::string::npos) << r.err;
}

TEST_F(ScriptUnit, OutputTimerImuAndCanBindingsReachTheirModules) {
    const struct {
        const char *line, *reply;
    } cases[] = {
        {"setPwmDutyCycle(1, 40) setAnalogOut(0, 2.5) setAnalogOut(2, 3.3) setPwmPeriod(3, 200)",
         ""},
        {"println(getButton())", "1.0\r\n"},
        {"println(getTimerRaw())", "-1.0\r\n"},
        {"println(getTimerCount())", "-1.0\r\n"},
        {"println(getTimerRaw(3) + getTimerRaw(-1) + getTimerCount(3) + getTimerCount(-1))",
         "0.0\r\n"},
        {"println(getTimerFreq(0))", "100.0\r\n"},
        {"println(getTimerRpm(5))", ""},
        {"println(getImuRaw(4))", "0.0\r\n"},
        {"println(getImu(9))", ""},
        {"println(txCAN(0, 0x123, 0, {1, 256, 257}))", "1.0\r\n"},
        {"println(txCAN(0, 0x123, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}))", "0.0\r\n"},
        {"println(rxCAN())", "-1.0\r\n"},
        {"println(rxCAN(0, 10))", ""},
        {"println(readOBD2(12))", "900.0\r\n"},
    };
    std::vector<std::string> lines;
    for (const auto &c : cases) {
        lines.push_back(c.line);
    }
    twp_unit::UnitResult r =
        session(dir.path(), shellLua(lines), 3, {"--show-outputs", "--pulse", "0=100"});
    for (const auto &c : cases) {
        EXPECT_EQ(replyTo(r.out, c.line), c.reply) << c.line;
    }
    EXPECT_NE(r.err.find("PWM 1 period 100 duty 40"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PWM 0 period 100 duty 50"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PWM 2 period 100 duty 65"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PWM 3 period 200 duty 50"), std::string::npos) << r.err;
}

}  // namespace
