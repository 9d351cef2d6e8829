// The interpreter as the unit configures it, without the rest of the unit:
// number type and text, read-only library tables and light functions, what the
// libraries keep and drop, and inputs that must fail cleanly.
#include <gtest/gtest.h>
#include <stdlib.h>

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
    // math.max returns a number, which counts as true for every pair and so is no valid order;
    // that row only asks that the sort comes back without an error. "print or type" yields a C
    // function whether or not print is defined. The tostring rows cut off the address, which
    // differs between runs.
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
        {"pcall(pairs, math)", "false"},
        {"string.gsub('hello', 'l', {l = 'L'})", "heLLo"},
        {"select(2, pcall(function() return #math end)):match('rotable') ~= nil", "true"},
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
    // The range covers 2^32 values, a count that does not fit in 32 bits; it has to be refused and
    // not wrap round to a small number.
    EXPECT_EQ(eval("select('#', unpack({}, -2147483648, 2147483647))"),
              "error: [string \"test\"]:1: too many results to unpack");
    // 2147483520 is the largest single float below 2^31. With the end taken as 2147483647, the
    // count is 2147483647 - 2147483520 + 1 = 128, few enough to unpack.
    EXPECT_EQ(eval("select('#', unpack({}, 2147483520, 2147483647))"), "128.0");
    EXPECT_EQ(eval("string.rep('', 2147483647)"), "");
    // The span between these bounds is wider than a signed 32-bit int can hold.
    EXPECT_EQ(eval("type(math.random(-2147483648, 2147483520))"), "number");
    EXPECT_EQ(eval("({[1e30] = 1})[1e30]"), "1.0");
    // NaN has no character code, so the row asks only for some string, not for a particular one.
    EXPECT_EQ(eval("string.format('%c', 0/0) ~= nil"), "true");
}

}  // namespace
