// What the interpreter takes from the host's C library elsewhere, checked
// against it: number text read as (float)strtod reads it, string.format's
// other conversions and the messages' %d and %p written as sprintf writes
// them, and math.random's sequence that of rand and srand.
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "lrotable.h"
#include "lua.h"
#include "twp_luaconf.h"

namespace {

// Reads `text` both ways: the same float (bit for bit; any NaN of the same
// sign) and the same end.
void expectReadAsStrtod(const std::string &text) {
    SCOPED_TRACE("text \"" + text + "\"");
    char *libEnd = nullptr;
    char *ownEnd = nullptr;
    const float lib = (float)strtod(text.c_str(), &libEnd);
    const float own = twp_lua_str2number(text.c_str(), &ownEnd);
    EXPECT_EQ(libEnd - text.c_str(), ownEnd - text.c_str());
    if (isnan(lib)) {
        EXPECT_TRUE(isnan(own));
        EXPECT_EQ(signbit(lib), signbit(own));
        return;
    }
    uint32_t libBits, ownBits;
    memcpy(&libBits, &lib, 4);
    memcpy(&ownBits, &own, 4);
    EXPECT_EQ(libBits, ownBits) << lib << " against " << own;
}

TEST(NumberText, ReadAsTheCLibraryReadsItRoundedToFloat) {
    const char *const kTexts[] = {
        // The forms the compiler and tonumber see.
        "0", "1", "-1", "+1", "  42", "\t\n\v\f\r 7", "3.14159", "-0", "-0.0", ".5", "5.",
        "1e3", "1E-3", "1e+3", "2.5e", "2.5e+", "2.5e-x", "1e", "e5", ".", "-.", "+", "",
        " ", "abc", "12abc", "1.2.3", "0.1", "0.2", "0.3", "100", "1234567", "16777217",
        "16777216.5", "0.000001", "1e-10", "123456789012345678901234567890",
        "0.00000000000000000000000000000000000000000000000000001", "00000000001.5000000000",
        // Hexadecimal, with and without a binary exponent.
        "0x10", "0X1f", "-0xff", "0x", "0xg", "0x.", "0x.8", "0x1.8p3", "0x1p-2", "0x1P+10",
        "0x1p", "0x1p+", "0xffffffff", "0x123456789abcdef0123", "0x1.fffffefffffffp127",
        "0x1.ffffffp127", "0x1p128", "0x1p-149", "0x1p-150", "0x1.000001p-150",
        "0x0.0000000000000000000000000001p0", "0x00000000000000000000000000000000001p1",
        // Words.
        "inf", "-inf", "INF", "Infinity", "infinit", "infinityx", "nan", "-nan", "NaN",
        "nan()", "nan(123abc_)", "nan(12", "nan(1 2)", "in", "na",
        // The float's range: overflow, the least floats, zero.
        "3.4028234663852886e38", "3.4028235677973362e38", "3.4028235677973366e38",
        "3.4028235677973367e38", "3.5e38", "1e39", "9.99e39", "1e40", "1e400", "-1e400",
        "1.401298464324817e-45", "7.006492321624085e-46", "7.006492321624086e-46",
        "7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743e-46",
        "7.0064923216240853546186479164495806564013097093825788587853414194489554134293030074e-46",
        "1e-46", "1e-47", "1e-48", "1e-400", "0e999999999", "1e-999999999999",
        "1e99999999999999999999", "1.17549435e-38", "1.1754942e-38",
        // Float half-way points (16777217 = 2^24 + 1 is one) and their neighbours.
        "16777217", "16777217.000000000000000000000000001", "16777216.999999999999999999999999",
        "33554435", "33554434.99999999999999999999999999999999999",
        "0.10000000149011612", "0.100000001490116119384765625",
        "0.1000000014901161193847656249999999", "0.1000000014901161193847656250000001",
        // Half-way between the two doubles next to the float half-way point
        // 16777217: exactly (to even: the float half-way point, then to even
        // again: 16777216), a little above (the double above it: 16777218),
        // and a little below.
        "16777217.00000000186264514923095703125", "16777217.000000001862645149230957031251",
        "16777217.000000001862645149230957031249", "16777217.0000000018626451492309570312500",
    };
    for (const char *text : kTexts) {
        expectReadAsStrtod(text);
    }
}

// A float's half-way point to the next, in the double it is exactly, written
// with `digits` significant digits: the texts where (float)strtod's double
// rounding decides.
std::string halfWayText(float f, int digits, int nudge) {
    const double mid = ((double)f + (double)nextafterf(f, INFINITY)) / 2;
    char text[80];
    snprintf(text, sizeof text, "%.*e", digits - 1, mid);
    if (nudge != 0) {
        // One unit more or less in the last written digit.
        char *e = strchr(text, 'e');
        char *last = e - 1;
        while (nudge > 0 && *last == '9') {
            *last-- = '0';
        }
        while (nudge < 0 && *last == '0') {
            *last-- = '9';
        }
        if (*last >= '0' && *last <= '9') {
            *last = (char)(*last + nudge);
        }
    }
    return text;
}

TEST(NumberText, GeneratedTextsReadAsTheCLibraryReadsThem) {
    std::mt19937 rng(20270101);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 20000; i++) {
        // Decimal: up to 45 digits, a point anywhere, an exponent.
        std::string text = pick(0, 3) == 0 ? "-" : "";
        const int digits = pick(1, 45);
        const int point = pick(-1, digits);
        for (int d = 0; d < digits; d++) {
            if (d == point) {
                text += '.';
            }
            text += (char)('0' + (d == 0 && pick(0, 2) ? pick(1, 9) : pick(0, 9)));
        }
        if (pick(0, 1)) {
            text += "e" + std::to_string(pick(-90, 50));
        }
        expectReadAsStrtod(text);
    }
    for (int i = 0; i < 5000; i++) {
        // Hexadecimal: up to 24 digits, a point, a binary exponent.
        static const char kHex[] = "0123456789abcdefABCDEF";
        std::string text = "0x";
        const int digits = pick(1, 24);
        const int point = pick(-1, digits);
        for (int d = 0; d < digits; d++) {
            if (d == point) {
                text += '.';
            }
            text += kHex[pick(0, 21)];
        }
        if (pick(0, 1)) {
            text += "p" + std::to_string(pick(-200, 140));
        }
        expectReadAsStrtod(text);
    }
    for (int i = 0; i < 5000; i++) {
        // Half-way points of floats of any size, written to 9, 17, 30 and 40
        // digits, and one unit either side.
        uint32_t bits = (uint32_t)pick(1, 0x7F7FFFFE);
        float f;
        memcpy(&f, &bits, 4);
        for (int digits : {9, 17, 30, 40}) {
            for (int nudge = -1; nudge <= 1; nudge++) {
                expectReadAsStrtod(halfWayText(f, digits, nudge));
            }
        }
    }
}

// Each conversion in `forms`, with every combination of flags, widths and
// precisions, written both ways.
std::vector<std::string> formsOf(char conversion, const char *length) {
    static const char *const kFlags[] = {"-", "0", "#", "+", " "};
    static const char *const kWidths[] = {"", "1", "7", "25", "99"};
    static const char *const kPrecisions[] = {"", ".", ".0", ".1", ".3", ".30", ".99"};
    std::vector<std::string> forms;
    for (int mask = 0; mask < 32; mask++) {
        std::string flags;
        for (int f = 0; f < 5; f++) {
            if (mask & (1 << f)) {
                flags += kFlags[f];
            }
        }
        for (const char *width : kWidths) {
            for (const char *precision : kPrecisions) {
                forms.push_back("%" + flags + width + precision + length + conversion);
            }
        }
    }
    return forms;
}

TEST(FormatText, OtherConversionsAreWrittenAsSprintfWritesThem) {
    char lib[512], own[512];
    for (const std::string &form : formsOf('c', "")) {
        for (int c : {int('a'), int(' '), int('%'), 200}) {
            snprintf(lib, sizeof lib, form.c_str(), c);
            twp_lua_format_char(own, form.c_str(), c);
            EXPECT_STREQ(lib, own) << form << " of " << c;
        }
    }
    for (const std::string &form : formsOf('s', "")) {
        for (const char *s : {"", "a", "text", "a longer text of some forty characters.."}) {
            snprintf(lib, sizeof lib, form.c_str(), s);
            twp_lua_format_string(own, form.c_str(), s);
            EXPECT_STREQ(lib, own) << form << " of \"" << s << "\"";
        }
    }
    const unsigned long kValues[] = {0, 1, 7, 8, 10, 255, 4096, 0xdeadbeef, ULONG_MAX,
                                     ULONG_MAX / 3};
    for (char conversion : {'o', 'u', 'x', 'X'}) {
        for (const std::string &form : formsOf(conversion, "l")) {
            for (unsigned long n : kValues) {
                snprintf(lib, sizeof lib, form.c_str(), n);
                twp_lua_format_unsigned(own, form.c_str(), n);
                EXPECT_STREQ(lib, own) << form << " of " << n;
            }
        }
    }
    for (int n : {0, 1, -1, 42, -2147483647, INT_MIN, INT_MAX}) {
        snprintf(lib, sizeof lib, "%d", n);
        twp_lua_format_d(own, n);
        EXPECT_STREQ(lib, own);
    }
    for (const void *p : {(const void *)nullptr, (const void *)&lib, (const void *)own,
                          (const void *)(uintptr_t)1, (const void *)(uintptr_t)UINTPTR_MAX}) {
        snprintf(lib, sizeof lib, "%p", p);
        twp_lua_format_p(own, p);
        EXPECT_STREQ(lib, own);
    }
}

TEST(ScriptRandom, TheSequenceOfEachSeedIsTheCLibrarys) {
    for (unsigned int seed : {0u, 1u, 2u, 42u, 123456789u, 2147483647u, 2147483648u, UINT_MAX}) {
        SCOPED_TRACE(seed);
        srand(seed);
        twp_lua_srand(seed);
        for (int i = 0; i < 2000; i++) {
            ASSERT_EQ(rand(), twp_lua_rand()) << "output " << i;
        }
    }
}

}  // namespace
