/*
 * Turns fuzz input into a Lua script and, while the unit runs it, checks that the unit still
 * answers heartbeats on the USB port. Each input byte picks a table entry or fills a placeholder
 * in one, so a small change of input gives a related script that is still well nested. The
 * heartbeat half is a chain of kernel events, in which sending a beat schedules its check and the
 * next beat. Its state is global and outlives a run, so fuzz_script_arm must come before each
 * boot, and the verdict is read after the run.
 */
#include "fuzz_scripts.h"

#include <string.h>

#include <vector>

#include "kernel_host.h"
#include "usb_board.h"

namespace {

constexpr uint64_t kMsUs = 1000;
constexpr uint64_t kFirstBeatUs = 200 * kMsUs;
constexpr uint64_t kBeatEveryUs = 200 * kMsUs;
constexpr int kBeats = 10;
// Must stay below kBeatEveryUs, so that each beat is checked before the next one goes out. Beats
// go out at 200, 400, ... 2000 ms and are checked at 300, 500, ... 2100 ms, well inside the 5000
// ms cap of a run. The message in check_beat spells out the 100 ms as text.
constexpr uint64_t kAnswerWithinUs = 100 * kMsUs;

// Numbers for '~': edges of the interpreter's integers and floats, sizes that
// make library loops long.
const char *const kNumbers[] = {
    "0", "1", "-1", "2", "3", "7", "-2", "255", "256", "65536", "1e5", "-1e5", "1e7",
    "-1e7", "2^31-1", "-2^31+1", "2^31", "-2^31", "2^24+1", "0.5", "-0.5", "1/0", "-1/0",
    "0/0", "1e38", "-1e38", "1e-38", "3.999", "100", "-100", "40", "1000",
};

// Functions for '@': library ones (light functions) and the script's own.
const char *const kFunctions[] = {
    "print", "tostring", "tonumber", "type", "error", "assert", "pcall", "xpcall",
    "select", "unpack", "next", "pairs", "ipairs", "rawget", "rawset", "rawequal",
    "getfenv", "setfenv", "getmetatable", "setmetatable", "collectgarbage", "loadstring",
    "string.upper", "string.rep", "string.gsub", "string.find", "string.format",
    "string.byte", "string.char", "string.dump", "string.gmatch", "string.gfind",
    "table.insert", "table.remove", "table.sort", "table.concat", "table.foreach",
    "table.maxn", "math.max", "math.min", "math.fmod", "math.mod", "math.floor",
    "coroutine.create", "coroutine.resume", "coroutine.yield", "coroutine.wrap",
    "coroutine.status", "coroutine.running", "debug.getinfo", "debug.getlocal",
    "debug.getupvalue", "debug.setupvalue", "debug.traceback", "debug.getfenv",
    "debug.setfenv", "debug.getmetatable", "debug.setmetatable", "debug.getregistry",
    "os.clock", "os.time", "os.date", "f", "g", "function(...) return ... end",
};

// Values for '$'.
const char *const kValues[] = {
    "t", "s", "co", "f", "g", "mt", "math", "string", "table", "coroutine", "debug", "_G",
    "print", "nil", "true", "false", "0", "1", "-1", "0/0", "''", "'%w+'", "'%a*b'",
    "{}", "{1, 2, 3}", "setmetatable({}, mt)", "coroutine.running()", "s:rep(100)",
    "string.upper", "getfenv(0)", "debug.getinfo(1)", "{n = -1}",
};

// Fragments: '~' a number, '@' a function, '$' a value.
const char *const kFragments[] = {
    "co = coroutine.create(function(...) coroutine.yield(...) return ... end) ",
    "coroutine.resume(co, $, $) ",
    "coroutine.resume(co) ",
    "debug.getinfo(co, ~, 'f') ",
    "debug.getinfo(co, ~, 'nSlufL') ",
    "debug.getinfo(~, 'nSlufL') ",
    "debug.getinfo(@, 'f') ",
    "debug.getinfo(@, 'nSlufL') ",
    "debug.getlocal(co, ~, ~) ",
    "debug.getlocal(~, ~) ",
    "debug.traceback(co, $, ~) ",
    "debug.traceback($) ",
    "getfenv(~) ",
    "getfenv(@) ",
    "setfenv(~, getfenv(0)) ",
    "setfenv(@, $) ",
    "debug.setfenv(@, $) ",
    "debug.getupvalue(@, ~) ",
    "debug.setupvalue(f, ~, $) ",
    "debug.setmetatable(@, mt) ",
    "debug.setmetatable(@, nil) ",
    "debug.setmetatable($, mt) ",
    "setmetatable(t, mt) ",
    "mt.__index = $ ",
    "mt.__newindex = @ ",
    "mt.__call = @ ",
    "mt.__gc = @ ",
    "mt.__eq = @ mt.__lt = @ mt.__le = @ ",
    "mt.__concat = @ mt.__len = @ mt.__unm = @ ",
    "mt.__add = @ mt.__mode = 'kv' ",
    "local x = t.x t.y = $ x = t() ",
    "local x = t + $ x = t .. $ x = -t x = t < $ ",
    "string.gsub(s:rep(~), '%w', @) ",
    "string.gsub(s, $, $) ",
    "string.find(s:rep(~), s:rep(~) .. 'b', 1, true) ",
    "string.find(s:rep(~), $) ",
    "for w in string.gmatch(s:rep(~), '%w+') do end ",
    "string.rep($, ~) ",
    "string.format('%q%d%s%c%5.2f', $, ~, $, ~, ~) ",
    "string.byte(s:rep(~), ~, ~) ",
    "string.char(~, ~) ",
    "table.sort(t, @) ",
    "table.sort({~, ~, ~, $, $}, @) ",
    "table.insert(t, ~, $) ",
    "table.insert({}, ~, $) ",
    "table.remove(t, ~) ",
    "table.concat(t, $, ~, ~) ",
    "table.foreach($, @) ",
    "table.foreachi($, @) ",
    "table.maxn($) ",
    "unpack($, ~, ~) ",
    "select(~, unpack(t)) ",
    "for k, v in pairs($) do t[#t + 1] = v end ",
    "for i, v in ipairs($) do end ",
    "next($, $) ",
    "rawget($, $) rawset(t, $, $) ",
    "pcall(@, $, $) ",
    "xpcall(@, @) ",
    "xpcall(function() error($) end, debug.traceback) ",
    "coroutine.wrap(@)($) ",
    "coroutine.create(@) ",
    "g = coroutine.wrap(function(...) debug.getinfo(2, 'f') coroutine.yield(getfenv(2)) end) g() ",
    "f = @ ",
    "t = {~, $, $, s = $} ",
    "s = tostring($) .. s ",
    "t[#t + 1] = s:rep(~) ",
    "t[$] = $ ",
    "collectgarbage() ",
    "collectgarbage('step', ~) ",
    "collectgarbage('stop') ",
    "collectgarbage('restart') ",
    "collectgarbage('count') ",
    "loadstring(string.rep('x = 1 ', ~)) ",
    "loadstring($) ",
    "string.dump(@) ",
    "tostring(@) tonumber($, ~) ",
    "math.max(~, ~) math.fmod(~, ~) math.mod(~, ~) math.floor(~) ",
    "os.date($, ~) os.time() os.clock() ",
    "println($) ",
    "while true do end ",
    "while true do table.insert({}, -1e7, 1) end ",
    "repeat local x = {} until false ",
    "error($) ",
};

// Blocks: what opens one and what closes it.
struct Block {
    // Both texts go through fill, so a closer may hold placeholders too. Together they must
    // balance, because whole fragments and other blocks land between them.
    const char *open, *close;
};
const Block kBlocks[] = {
    {"pcall(function(...) ", "end, $) "},
    {"function onTick() ", "end "},
    {"co = coroutine.create(function(...) ", "end) coroutine.resume(co, $) "},
    {"for i = 1, ~ do ", "end "},
    {"f = function(a, b, ...) ", "end "},
    {"do local t = setmetatable({}, mt) ", "end "},
    {"if $ then ", "else end "},
};

// The table sizes follow the tables, but they are also the divisors that map input bytes to
// entries: adding an entry changes what existing inputs generate.
constexpr size_t count(size_t bytes, size_t each) {
    return bytes / each;
}
constexpr size_t kNumberCount = count(sizeof kNumbers, sizeof kNumbers[0]);
constexpr size_t kFunctionCount = count(sizeof kFunctions, sizeof kFunctions[0]);
constexpr size_t kValueCount = count(sizeof kValues, sizeof kValues[0]);
constexpr size_t kFragmentCount = count(sizeof kFragments, sizeof kFragments[0]);
constexpr size_t kBlockCount = count(sizeof kBlocks, sizeof kBlocks[0]);

// Reads the input byte by byte; 0 once it is used up.
struct Reader {
    // Borrowed, not owned. Reading past the end gives 0, which picks the first entry of a table,
    // so a piece begun on the last byte is still completed.
    const uint8_t *data;
    size_t size, at = 0;
    unsigned next() { return at < size ? data[at++] : 0u; }
};

// `text` with its placeholders filled from the input.
std::string fill(const char *text, Reader &in) {
    // The parentheses keep an entry such as 0/0 a single operand, let a function literal be
    // called, and cut a call to one result. There is no escape for the placeholder characters, so
    // a table text can't use Lua's ~= operator. Inserted text is not scanned again.
    std::string out;
    for (const char *p = text; *p; ++p) {
        switch (*p) {
            case '~':
                out += '(';
                out += kNumbers[in.next() % kNumberCount];
                out += ')';
                break;
            case '@':
                out += '(';
                out += kFunctions[in.next() % kFunctionCount];
                out += ')';
                break;
            case '$':
                out += '(';
                out += kValues[in.next() % kValueCount];
                out += ')';
                break;
            default:
                out += *p;
        }
    }
    return out;
}

// The state of one run's heartbeats.
int g_sent = 0, g_checked = 0;
// Keeps the first missed beat only; empty means that no check has failed.
std::string g_starved;
std::string g_output;

// Output is gathered across calls and the whole of it searched again, so a reply split between two
// checks counts once its start is complete.
size_t answers() {
    g_output += usb_board_test_take_output();
    size_t n = 0;
    for (size_t at = g_output.find("{\"hb\":"); at != std::string::npos;
         at = g_output.find("{\"hb\":", at + 1)) {
        ++n;
    }
    return n;
}

// The count is cumulative: the third check, at 700 ms, wants at least three answers in all. A late
// answer doesn't clear a failure already noted.
void check_beat(void *) {
    ++g_checked;
    if (answers() < static_cast<size_t>(g_checked) && g_starved.empty()) {
        g_starved = "heartbeat " + std::to_string(g_checked) + " of " +
                    std::to_string(kBeats) + " not answered within 100 ms";
    }
}

void send_beat(void *) {
    static const char kBeat[] = "{\"hb\":null}\r";
    usb_board_host_write(kBeat, sizeof kBeat - 1);
    ++g_sent;
    kernel_host_schedule(kernel_host_now_us() + kAnswerWithinUs, check_beat, nullptr);
    if (g_sent < kBeats) {
        kernel_host_schedule(kernel_host_now_us() + kBeatEveryUs, send_beat, nullptr);
    }
}

}  // namespace

// Keeps one invariant: the script plus the closers of all open blocks fits in limit, provided the
// opening locals do. Bytes 242, 1, 0, 13, 226, 3 open the first block, add "pcall(function()
// coroutine.resume(co, (t), (nil)) end) " and close the block with "end, (f)) ".
std::string fuzz_script_text(const uint8_t *data, size_t size, size_t limit) {
    Reader in{data, size};
    // The table entries use these names, so they are declared ahead of every piece.
    std::string script =
        "local t = {3, 1, 'x', 2} local s = 'ab1 cd' local mt = {} "
        "local f = function(...) return ... end local g = f "
        "local co = coroutine.create(function(...) coroutine.yield(...) end) ";
    std::vector<const Block *> open;
    std::string closing;  // what closing every open block would add
    while (in.at < in.size) {
        const unsigned op = in.next();
        std::string piece;
        const Block *opened = nullptr;
        bool closes = false;
        // With seven blocks, 242 to 255 open one (two values each), 226 to 241 close the
        // innermost, and everything below picks a fragment. Another block would move these
        // borders.
        if (op >= 256 - 2 * kBlockCount) {
            opened = &kBlocks[(op - (256 - 2 * kBlockCount)) % kBlockCount];
            piece = fill(opened->open, in);
        } else if (op >= 256 - 2 * kBlockCount - 16) {
            closes = true;
        } else {
            // A pcall of its own keeps an error in one fragment from ending the rest of the
            // script.
            piece = "pcall(function() " + fill(kFragments[op % kFragmentCount], in) + "end) ";
        }
        if (closes) {
            if (open.empty()) {
                // Nothing to close: the byte is used up without output.
                continue;
            }
            piece = fill(open.back()->close, in);
        }
        // Room for the piece and for closing what is then open.
        std::string closeAll;
        for (size_t i = open.size(); i-- > 0;) {
            // The piece itself closes this block, so its closer needs no further room.
            if (closes && i == open.size() - 1) {
                continue;
            }
            closeAll += open[i]->close;
        }
        if (opened != nullptr) {
            closeAll = std::string(opened->close) + closeAll;
        }
        // Closers are measured unfilled, hence the factor of three: "end, $) " has 8 characters
        // and becomes "end, (t)) " with 10. On a break the piece is dropped and the open list left
        // alone, so the room reserved earlier still covers the closers.
        if (script.size() + piece.size() + closeAll.size() * 3 + 16 > limit) {
            break;
        }
        script += piece;
        if (closes) {
            open.pop_back();
        } else if (opened != nullptr) {
            open.push_back(opened);
        }
    }
    // An empty reader fills each closer's placeholder with the first value, t, which keeps their
    // length predictable.
    Reader none{nullptr, 0};
    while (!open.empty()) {
        script += fill(open.back()->close, none);
        open.pop_back();
    }
    return script;
}

// Called once the kernel is configured and before it boots; the first beat is set at an absolute
// unit time.
void fuzz_script_arm(void) {
    g_sent = g_checked = 0;
    g_starved.clear();
    g_output.clear();
    kernel_host_schedule(kFirstBeatUs, send_beat, nullptr);
}

// Holds off the watcher's quiet test until the last check is done. Without it a script that falls
// silent could end the run before its beats were checked.
bool fuzz_script_busy(void) {
    return g_checked < kBeats;
}

// A run that ends early leaves later beats unchecked, so empty doesn't prove that all of them were
// answered.
const std::string &fuzz_script_starved(void) {
    return g_starved;
}

// What the checks took from the port; the reference stays good, but the text is cleared by the
// next arm.
const std::string &fuzz_script_usb_output(void) {
    return g_output;
}
