// The interpreter as the unit configures it, without the rest of the unit:
// number type and text, read-only library tables and light functions, what the
// libraries keep and drop, and inputs that must fail cleanly.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" {
#include "lauxlib.h"
#include "lrotable.h"
#include "lua.h"
}

namespace {

// Serves as Lua's allocator. A new size of 0 means free and must return null; any other size goes
// to realloc, which also covers first allocations, where ptr is null. A null from realloc tells
// Lua that memory ran out.
void *hostAlloc(void *, void *ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

class Interpreter : public ::testing::Test {
  protected:
    void SetUp() override {
        L = lua_newstate(hostAlloc, nullptr);
        twp_luaopen_base(L);
        twp_luaopen_table(L);
        twp_luaopen_string(L);
        twp_luaopen_math(L);
        twp_luaopen_debug(L);
    }
    void TearDown() override { lua_close(L); }

    // Runs `code` and returns its first result as text, or "error: <message>".
    std::string eval(const std::string &code) {
        // The code must be an expression, since it becomes an argument; statements have to sit in
        // a function called on the spot, as the table.sort row does. tostring looks only at its
        // first argument, so pcall(pairs, math) shows just "false".
        std::string chunk = "return tostring(" + code + ")";
        // A chunk that fails to load is not called. Either failure leaves one message on the
        // stack, so a single pop restores it in both cases.
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "test") != 0 ||
            lua_pcall(L, 0, 1, 0) != 0) {
            std::string msg = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_pop(L, 1);
            return "error: " + msg;
        }
        const char *text = lua_tostring(L, -1);
        // The text is copied before the pop, because Lua may free the string once it is off the
        // stack. A nil result already arrives here as the text "nil" made by tostring.
        std::string result = text ? text : (lua_isnil(L, -1) ? "nil" : "?");
        lua_pop(L, 1);
        return result;
    }

    lua_State *L = nullptr;
};

TEST_F(Interpreter, NumbersAreSingleFloatsShownWithThreeDecimals) {
    // 16777217 is 2^24 + 1, which a single float cannot hold, so it reads back as 16777216.
    // Floating formats keep their width but not their precision: '%.1f' still shows 1.25, and
    // '%8.2f' pads 2.5 to eight characters. Integer formats cut toward zero, -7.5 to -7, and 1e30
    // stops at the largest int.
    const struct {
        const char *code;
        const char *text;
    } cases[] = {
        {"tostring(1)", "1.0"},
        {"1/3", "0.333"},
        {"1+1", "2.0"},
        {"-0.25", "-0.25"},
        {"'n=' .. 2.5", "n=2.5"},
        {"16777217", "16777216.0"},
        {"tostring(0x10)", "16.0"},
        {"tonumber('0x1F')", "31.0"},
        {"tostring(0/0)", "nan"},
        {"math.pi", "3.142"},
        {"math.huge", "3735928559"},
        {"string.format('%d', 3.9)", "3"},
        {"string.format('%i', -7.5)", "-7"},
        {"string.format('%5d|', 42)", "   42|"},
        {"string.format('%-5d|', 42)", "42   |"},
        {"string.format('%05d', -42)", "-0042"},
        {"string.format('%.1f', 1.25)", "1.25"},
        {"string.format('%f', 1)", "1.0"},
        {"string.format('%8.2f|', 2.5)", "     2.5|"},
        {"string.format('%g %e %E %G', 0.5, 0.5, 0.5, 0.5)", "0.5 0.5 0.5 0.5"},
        {"string.format('%x %X %o %c', 255, 255, 8, 65)", "ff FF 10 A"},
        {"string.format('%d', 1e30)", "2147483647"},
        {"string.format('%s %q', 1, 'a')", "1.0 \"a\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(c.code), c.text) << c.code;
    }
}

TEST_F(Interpreter, LibraryTablesAreReadOnlyAndFunctionsLight) {
    const struct {
        const char *code;
        const char *result;
    } cases[] = {
        {"type(math)", "rotable"},
        {"type(string)", "rotable"},
        {"type(table)", "rotable"},
        {"type(coroutine)", "rotable"},
        {"type(debug)", "rotable"},
        {"type(math.sin)", "lightfunction"},
        {"type(type)", "lightfunction"},
        {"type(pcall)", "lightfunction"},
        {"type(function() end)", "function"},
        {"type(_G)", "table"},
        {"_VERSION", "Lua 5.1"},
        {"math.floor(2.7)", "2.0"},
        {"math.nothing", "nil"},
        {"('abc'):upper()", "ABC"},
        {"#string.rep('ab', 3)", "6.0"},
        {"table.concat({1, 2}, ',')", "1.0,2.0"},
        {"math.max == math.max", "true"},
        {"({[math.sin] = 'k'})[math.sin]", "k"},
        {"select('#', pcall(error))", "2.0"},
        {"pcall(math.floor, 1.5)", "true"},
        {"xpcall(function() error('x') end, debug.traceback)", "false"},
        {"(function() local t = {} table.sort({3, 1, 2}, math.max) return 1 end)()", "1.0"},
        {"coroutine.wrap(function() coroutine.yield(5) end)()", "5.0"},
        {"select(2, coroutine.resume(coroutine.create(function() "
         "coroutine.yield(7) end)))",
         "7.0"},
        {"debug.getinfo(print or type).what", "C"},
        {"debug.getinfo(1, 'S').short_src", "[string \"test\"]"},
        {"tostring(type):sub(1, 14)", "lightfunction:"},
        {"tostring(math):sub(1, 8)", "rotable:"},
        {"setmetatable({}, {__index = rawget}) ~= nil", "true"},
        {"select(2, pcall(function() math.pi = 3 end)):match('read%-only') ~= nil", "true"},
        {"select(2, pcall(function() string.x = 1 end)):match('read%-only') ~= nil", "true"},
        {"pcall(rawset, math, 'x', 1)", "false"},
        {"pcall(pairs, math)", "true"},
        {"string.gsub('hello', 'l', {l = 'L'})", "heLLo"},
        {"#math", "0.0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(c.code), c.result) << c.code;
    }
}

TEST_F(Interpreter, NoHostFilesProcessesOrPrecompiledCode) {
    // The dumped function is refused on loading even though this same interpreter made it.
    // loadstring names a chunk after its own text, so the message shows the opening bytes of the
    // dump as the name.
    const struct {
        const char *code;
        const char *result;
    } cases[] = {
        {"io", "nil"},
        {"os", "nil"},  // the runtime adds its own os table
        {"require", "nil"},
        {"module", "nil"},
        {"package", "nil"},
        {"debug.debug", "nil"},
        {"select(2, loadfile('/etc/passwd'))", "loadfile: scripts cannot read files on this unit"},
        {"select(2, pcall(dofile, '/etc/passwd'))",
         "dofile: scripts cannot read files on this unit"},
        {"select(2, pcall(dofile))", "dofile: scripts cannot read files on this unit"},
        {"select(2, loadstring(string.dump(function() end)))",
         "[string \"\x1bLua\x51\"]: binary chunks are not accepted"},
        {"select(2, pcall(debug.sethook, function() end, '', 1))",
         "debug.sethook: the hook is reserved by the unit"},
        {"string.dump(print or type)", "error: [string \"test\"]:1: unable to dump given function"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(c.code), c.result) << c.code;
    }
}

// Inputs whose arithmetic once overflowed inside the libraries.
TEST_F(Interpreter, ExtremeLibraryArgumentsFailCleanly) {
    EXPECT_EQ(eval("select('#', unpack({}, -2147483648, 2147483647))"),
              "error: [string \"test\"]:1: too many results to unpack");
    EXPECT_EQ(eval("select('#', unpack({}, 2147483520, 2147483647))"), "128.0");
    EXPECT_EQ(eval("string.rep('', 2147483647)"), "");
    EXPECT_EQ(eval("string.rep('ab', -2147483648)"), "");
    EXPECT_EQ(eval("type(math.random(-2147483648, 2147483520))"), "number");
    EXPECT_EQ(eval("({[1e30] = 1})[1e30]"), "1.0");
    EXPECT_EQ(eval("string.format('%c', 0/0) ~= nil"), "true");
    // A local's number below 1 names no local (the smallest was counted down
    // past INT_MIN); setlocal still takes its value off the stack.
    EXPECT_EQ(eval("debug.getlocal(1, -2147483648)"), "nil");
    EXPECT_EQ(eval("debug.getlocal(1, 0)"), "nil");
    EXPECT_EQ(eval("(function(a) return debug.getlocal(1, 1) .. '=' .. a end)(5)"), "a=5.0");
    EXPECT_EQ(eval("(function(a) local n = debug.setlocal(1, -2147483648, 7) "
                   "return tostring(n) .. ' ' .. select('#', debug.setlocal(1, 1, 7)) .. a end)(5)"),
              "nil 1.07.0");
    // A level past any stack names no level (the largest was counted up past
    // INT_MAX).
    EXPECT_EQ(eval("debug.traceback('x', 2147483647)"), "x\nstack traceback:");
    EXPECT_EQ(eval("debug.traceback(coroutine.create(function() end), 'x', 2^31)"),
              "x\nstack traceback:");
}

// A light function's debug information once pushed nothing for "f", so the
// caller took a value that was not there: getfenv(0) gave nil, and on another
// coroutine's stack db_getinfo moved a value that did not belong to it.
TEST_F(Interpreter, DebugInfoOfLightFunctionsGivesTheFunction) {
    const char *reproducer =
        "(function() "
        "local co = coroutine.create(function() coroutine.yield() end) "
        "coroutine.resume(co) "
        "local a = debug.getinfo(co, 0, 'f') "
        "local b = debug.getinfo(co, 0, 'f') "
        "coroutine.resume(co, 1, 2, 3) "
        "collectgarbage() "
        "return a.func == coroutine.yield and b.func == coroutine.yield "
        "and coroutine.status(co) == 'dead' end)()";
    const struct {
        const char *code;
        const char *result;
    } cases[] = {
        {reproducer, "true"},
        {"getfenv(0) == _G", "true"},
        {"getfenv() == _G", "true"},
        {"select(2, pcall(function() return getfenv(2) end)) == _G", "true"},
        {"getfenv(print) == _G", "true"},
        {"debug.getinfo(print, 'f').func == print", "true"},
        {"debug.getinfo(print, 'Sf').func == print", "true"},
        {"debug.getinfo(print, 'L').activelines", "nil"},
        {"select('#', debug.getinfo(print, 'fL'))", "1.0"},
        {"debug.getinfo(1, 'f').func ~= nil", "true"},
        {"select(2, pcall(debug.getinfo, print, 'fx')):match('invalid option') ~= nil", "true"},
        {"(function() local ok, info = pcall(debug.getinfo, 1, 'n') return info.name end)()",
         "pcall"},
        {"(function() local co = coroutine.create(function() coroutine.yield() end) "
         "coroutine.resume(co) return debug.traceback(co):match('in function') ~= nil end)()",
         "true"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(c.code), c.result) << c.code;
    }
}

// Where a light function or a read-only table differs from a plain one visibly
// to a script (its type name aside), it behaves like the plain one; writes to a
// read-only table fail as they always did.
TEST_F(Interpreter, LightFunctionsAndReadOnlyTablesActAsPlainOnes) {
    const struct {
        const char *code;
        const char *result;
    } cases[] = {
        {"string.gsub('hello world', '%w+', string.upper)", "HELLO WORLD"},
        {"select(2, string.gsub('hello world', '%w+', string.upper))", "2.0"},
        {"string.gsub('pi huge', '%w+', math)", "3.142 3735928559"},
        {"pcall(table.sort, {3, 1, 2}, rawequal)", "true"},
        {"select(2, xpcall(function() error('x') end, type))", "string"},
        {"select(2, pcall(coroutine.create, print)):match('Lua function expected') ~= nil",
         "true"},
        {"select(2, pcall(setfenv, print, {})):match('cannot change environment') ~= nil",
         "true"},
        {"debug.setfenv(print, {}) == print", "true"},
        {"debug.getfenv(print) == _G", "true"},
        {"(function() debug.setmetatable(print, {__index = function() return 5 end}) "
         "local x = (function() end).x + print.y debug.setmetatable(print, nil) "
         "return x end)()",
         "10.0"},
        {"getmetatable(print)", "nil"},
        {"math.mod(7, 3)", "1.0"},
        {"math.mod == math.fmod", "true"},
        {"string.gfind == string.gmatch", "true"},
        {"(function() local s = '' for w in string.gfind('a bc', '%a+') do s = s .. w .. ';' "
         "end return s end)()",
         "a;bc;"},
        {"(function() local n = 0 for k, v in pairs(string) do "
         "assert(string[k] == v and rawget(string, k) == v) n = n + 1 end return n end)()",
         "15.0"},
        {"(function() local n = 0 for k, v in pairs(math) do "
         "assert(math[k] == v) n = n + 1 end return n end)()",
         "31.0"},
        {"next(math, 'huge')", "nil"},
        {"select(2, pcall(next, math, 'nothing')):match('invalid key') ~= nil", "true"},
        {"next(coroutine) ~= nil", "true"},
        {"rawget(math, 'pi') == math.pi", "true"},
        {"rawget(string, 1)", "nil"},
        {"rawequal(math, math)", "true"},
        {"(function() local n = 0 for _ in ipairs(math) do n = n + 1 end return n end)()",
         "0.0"},
        {"select('#', unpack(math))", "0.0"},
        {"table.concat(math)", ""},
        {"table.getn(string)", "0.0"},
        {"table.maxn(string)", "0.0"},
        {"(function() local n = 0 table.foreach(table, function() n = n + 1 end) "
         "return n end)()",
         "9.0"},
        {"select(2, pcall(table.insert, math, 1)):match('read%-only') ~= nil", "true"},
        {"select(2, pcall(rawset, math, 'x', 1)):match('read%-only') ~= nil", "true"},
        {"select(2, pcall(setmetatable, math, {})):match('read%-only') ~= nil", "true"},
        {"select(2, pcall(debug.setmetatable, math, {})):match('read%-only') ~= nil", "true"},
        {"select(2, pcall(setfenv, function() end, math)):match('read%-only') ~= nil", "true"},
        {"select(2, pcall(setfenv, 0, math)):match('read%-only') ~= nil", "true"},
        {"getfenv(0) == _G", "true"},
        {"getmetatable(math)", "nil"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(c.code), c.result) << c.code;
    }
}

// A finished function keeps its arrays in one block and its line information
// as runs of instructions on one line: error messages, tracebacks and the
// debug library give the lines they gave with a line for every instruction,
// local names included. Lines far apart, more than 255 instructions on one
// line and a call whose instruction takes the line of its opening parenthesis
// (a step back) are the encoding's edge cases.
TEST_F(Interpreter, CompactLineInformationGivesEveryLine) {
    const std::string farAway = "return (function()\n" + std::string(300, '\n') + "error('far')\nend)()";
    std::string longLine;
    for (int i = 0; i < 200; i++) {
        longLine += "x = 1 ";
    }
    longLine += "\nerror('next')";
    const struct {
        std::string chunk;
        const char *result;  // the message of its error, or its result
    } cases[] = {
        {"local a = 1\nlocal b = nil\nreturn a + b",
         "lines:3: attempt to perform arithmetic on local 'b' (a nil value)"},
        {"\nlocal function f()\n  local x = 1\n  return x .. {}\nend\nreturn f()",
         "lines:4: attempt to concatenate a table value"},
        {farAway, "lines:302: far"},
        {longLine, "lines:2: next"},
        {"local function f(a, b) error('in f', 2) end\nf(\n1,\n2)", "lines:2: in f"},
        {"return debug.getinfo(1, 'l').currentline .. ' ' .. (function()\n\n"
         "return debug.getinfo(1, 'l').currentline end)()",
         "1.0 3.0"},
        {"local f = function()\n local a = 1\n\n return a\nend\nlocal t = {} "
         "for k in pairs(debug.getinfo(f, 'L').activelines) do t[#t+1] = k end "
         "table.sort(t) return table.concat(t, ',')",
         "2.0,4.0,5.0"},
        {"local function f()\n error('deep')\nend\nlocal ok, m = xpcall(f, debug.traceback) "
         "return m:match('lines:2: in function') ~= nil",
         "true"},
        {"return #string.dump(function(a)\n return a + 1\nend) > 0", "true"},
        // Functions without a constant (the compiler's table of them empty).
        {"return loadstring('-- a comment')() == nil and loadstring('')() == nil", "true"},
    };
    for (const auto &c : cases) {
        std::string message;
        if (luaL_loadbuffer(L, c.chunk.data(), c.chunk.size(), "=lines") != 0 ||
            lua_pcall(L, 0, 1, 0) != 0) {
            message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
        } else {
            message = lua_isstring(L, -1) ? lua_tostring(L, -1)
                                          : (lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false") : "?");
        }
        lua_pop(L, 1);
        EXPECT_EQ(message, c.result) << c.chunk.substr(0, 60);
    }
}

// When the runtime says memory runs short, the interpreter's collection
// points run a full collection: garbage that a lagging collector has not
// reached yet, and the garbage of compiling chunk after chunk, no longer run a
// budget out. A collector the script stopped stays stopped.
class InterpreterBudget : public ::testing::Test {
  protected:
    static inline size_t used = 0;
    static inline size_t budget = 0;
    static inline size_t headroom = 0;

    static void *budgetAlloc(void *, void *ptr, size_t osize, size_t nsize) {
        if (nsize == 0) {
            free(ptr);
            used -= ptr != nullptr ? osize : 0;
            return nullptr;
        }
        const size_t old = ptr != nullptr ? osize : 0;
        if (nsize > old && used - old + nsize > budget) {
            return nullptr;
        }
        void *block = realloc(ptr, nsize);
        if (block != nullptr) {
            used = used - old + nsize;
        }
        return block;
    }
    static int low(lua_State *) { return used + headroom > budget; }

    void SetUp() override {
        used = 0;
        budget = 1u << 30;
        L = lua_newstate(budgetAlloc, nullptr);
        twp_luaopen_base(L);
        twp_luaopen_table(L);
        twp_luaopen_string(L);
        lua_gc(L, LUA_GCCOLLECT, 0);
        // Room for 16 KB more than the libraries hold.
        budget = used + 16384;
        headroom = 4096;
    }
    void TearDown() override {
        twp_lua_set_memory_low_hook(nullptr);
        budget = 1u << 30;
        lua_close(L);
    }
    std::string run(const char *code) {
        if (luaL_loadbuffer(L, code, strlen(code), "=budget") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            std::string msg = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_pop(L, 1);
            return "error: " + msg;
        }
        std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return result;
    }
    lua_State *L = nullptr;
};

TEST_F(InterpreterBudget, CollectionPointsCollectWhenMemoryRunsShort) {
    // A pause of 1000 % lets garbage grow to ten times the live data before a
    // cycle begins: far past the budget.
    const char *garbage =
        "collectgarbage('setpause', 1000) for i = 1, 2000 do local t = {i, i, i} end "
        "return 'collected'";
    const char *compiles =
        "collectgarbage('setpause', 1000) for i = 1, 40 do assert(loadstring(string.rep("
        "'function f(x) local a = x * 2 + 1 if a > 10 then return a - 3 else return a + 7 end "
        "end ', 10))) end return 'compiled'";
    const char *stopped = "collectgarbage('stop') for i = 1, 2000 do local t = {i, i, i} end";
    const struct {
        const char *code;
        bool hook;
        const char *result;
    } cases[] = {
        {garbage, false, "error: not enough memory"},
        {garbage, true, "collected"},
        {compiles, false, "error: budget:1: not enough memory"},
        {compiles, true, "compiled"},
        {stopped, true, "error: not enough memory"},  // the script's choice is kept
    };
    for (const auto &c : cases) {
        twp_lua_set_memory_low_hook(c.hook ? low : nullptr);
        EXPECT_EQ(run(c.code), c.result) << c.code << (c.hook ? " (hook)" : "");
        lua_gc(L, LUA_GCRESTART, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
}

// The interpreter's C loops report their work to the runtime's hook, which
// charges time for it and may stop a call that runs on.
class InterpreterWork : public Interpreter {
  protected:
    static inline unsigned reports = 0;
    static inline unsigned quietReports = 0;
    static inline unsigned raiseAfter = 0;  // 0: never

    static void countWork(lua_State *L, unsigned n, int mayRaise) {
        (mayRaise ? reports : quietReports) += n;
        if (mayRaise && raiseAfter != 0 && reports >= raiseAfter) {
            luaL_error(L, "stopped by the hook");
        }
    }
    void SetUp() override {
        Interpreter::SetUp();
        reports = quietReports = raiseAfter = 0;
        twp_lua_set_work_hook(countWork);
    }
    void TearDown() override {
        twp_lua_set_work_hook(nullptr);
        Interpreter::TearDown();
    }
};

TEST_F(InterpreterWork, LibraryLoopsReportTheirWork) {
    const char *setup =
        "s = string.rep('a', 20000) "
        "t = {} for i = 1, 2000 do t[i] = tostring(i % 97) end";
    ASSERT_EQ(eval("(function() " + std::string(setup) + " return 1 end)()"), "1.0");
    // Each call does a few thousand steps of work in C and runs only a handful
    // of instructions, so the reports come from its loops.
    const char *calls[] = {
        "#string.rep('ab', 20000)",
        "#s:upper()",
        "#s:reverse()",
        "string.find(s, string.rep('a', 2000) .. 'b', 1, true)",
        "string.find(s:sub(1, 3000), '.-b')",
        "#string.gsub(s, 'a', '%0')",
        "#string.format('%q', s)",
        "select('#', s:byte(1, 7000))",
        "#table.concat(t)",
        "select('#', table.sort(t))",
        "table.insert({}, -20000, 1)",
        "table.maxn(t)",
        "select('#', unpack(t))",
        "type(loadstring(string.rep('x = 1 ', 2000)))",
    };
    for (const char *call : calls) {
        reports = 0;
        eval(call);
        EXPECT_GE(reports, 2u) << call;
    }
    quietReports = 0;
    eval("collectgarbage()");
    EXPECT_GE(quietReports, 2u);
}

// Shifting nil values into keys the table lacks rehashes it again and again;
// each rehash counts the keys, allocates a new part and frees the old one,
// work far above a step of the shift, and reports it.
TEST_F(InterpreterWork, RehashesReportTheirWork) {
    reports = 0;
    EXPECT_EQ(eval("select('#', table.insert({3, 1, 'x', 2}, -3000, 1))"), "0.0");
    // About 3,000 rehashes of 16 steps each: 187 reports (the shift alone, 11).
    EXPECT_GE(reports, 150u);
}

// A call that would shift two thousand million elements in C, or search a long
// string again and again, stops when the hook raises its error.
TEST_F(InterpreterWork, TheHookStopsLibraryCallsThatRunOn) {
    const char *calls[] = {
        "table.insert({}, -2147483647, 1)",
        "string.rep('x', 2147483647)",
        "string.find(string.rep('a', 60000), string.rep('a', 30000) .. 'b', 1, true)",
        "string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')",
    };
    for (const char *call : calls) {
        reports = 0;
        raiseAfter = 1000;
        EXPECT_EQ(eval(call).find("error: "), 0u) << call;
        EXPECT_LE(reports, raiseAfter + 200) << call;
    }
}

}  // namespace
