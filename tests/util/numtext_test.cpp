// Number text conversion: the fixed texts every port and file shows.
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "modp_atonum.h"
#include "modp_internal.h"
#include "modp_numtoa.h"

namespace {

// Every formatter returns the place of the terminator it wrote.
void expect_end(const char *buf, const char *end) {
    // strlen finds the first terminator, so an end pointer that is one too far or too short fails
    // here. The check is non-fatal: the calling helper still returns its text and the value
    // comparison runs as well.
    EXPECT_EQ(end, buf + strlen(buf)) << "end of \"" << buf << "\"";
}

std::string itoa(int32_t v) {
    // Exact fit: "-2147483648" is 11 characters, plus the terminator.
    char buf[12];
    expect_end(buf, modp_itoa10(v, buf));
    return buf;
}

std::string uitoa(uint32_t v) {
    char buf[11];
    expect_end(buf, modp_uitoa10(v, buf));
    return buf;
}

std::string ltoa(int64_t v) {
    // The longest text, "-9223372036854775808", has 20 characters and needs one more byte for the
    // terminator.
    char buf[21];
    expect_end(buf, modp_ltoa10(v, buf));
    return buf;
}

// Formats into a guarded buffer and checks that nothing beyond 22 bytes is touched.
std::string ftoa(float v, int prec) {
    char buf[32];
    // The fill makes stray writes visible: bytes 22 to 31 must still hold 'X' after the call.
    // Bytes 0 to 21 are the formatter's to use, which leaves room for 21 characters and the
    // terminator.
    memset(buf, 'X', sizeof buf);
    expect_end(buf, modp_ftoa(v, buf, prec));
    for (size_t i = 22; i < sizeof buf; ++i) {
        EXPECT_EQ(buf[i], 'X') << "wrote past 22 bytes for " << v;
    }
    return buf;
}

std::string dtoa(double v, int prec) {
    char buf[32];
    memset(buf, 'X', sizeof buf);
    expect_end(buf, modp_dtoa(v, buf, prec));
    for (size_t i = 22; i < sizeof buf; ++i) {
        EXPECT_EQ(buf[i], 'X') << "wrote past 22 bytes for " << v;
    }
    return buf;
}

TEST(IntegerText, SignedUnsignedAndWide) {
    EXPECT_EQ(itoa(0), "0");
    EXPECT_EQ(itoa(7), "7");
    EXPECT_EQ(itoa(-7), "-7");
    EXPECT_EQ(itoa(1000), "1000");
    EXPECT_EQ(itoa(INT32_MAX), "2147483647");
    EXPECT_EQ(itoa(INT32_MIN), "-2147483648");
    EXPECT_EQ(uitoa(0), "0");
    EXPECT_EQ(uitoa(4294967295u), "4294967295");
    EXPECT_EQ(ltoa(0), "0");
    EXPECT_EQ(ltoa(-1), "-1");
    EXPECT_EQ(ltoa(INT64_MAX), "9223372036854775807");
    EXPECT_EQ(ltoa(INT64_MIN), "-9223372036854775808");
    // Around the 32-bit limit and the eight-digit pieces of wide values.
    EXPECT_EQ(ltoa(4294967295LL), "4294967295");
    EXPECT_EQ(ltoa(4294967296LL), "4294967296");
    EXPECT_EQ(ltoa(-4294967296LL), "-4294967296");
    // The low eight digits are 08020055, after 17803. A piece that is not the leading one must
    // keep its zeros, or the text would come out a digit short.
    EXPECT_EQ(ltoa(1780308020055LL), "1780308020055");
    EXPECT_EQ(ltoa(10000000000000000LL), "10000000000000000");
    EXPECT_EQ(ltoa(100000000000000001LL), "100000000000000001");
}

struct FloatCase {
    float value;
    int prec;
    const char *text;
};

TEST(FloatText, FixedPointRoundingAndTrimming) {
    // Ties in the scaled value go to the even digit: 0.375 at precision 2 scales to 37.5 and gives
    // 38, while 0.125 scales to 12.5 and gives 12. Trailing zeros are dropped, but one fraction
    // digit stays unless the precision is 0. Magnitudes above 2147483648 yield the fixed text
    // 3735928559, without a sign even for negative input; 2147483904 is the next float after that
    // limit. A small negative value that rounds to zero keeps its sign ("-0"), unlike negative
    // zero itself.
    const FloatCase cases[] = {
        {1.5f, 3, "1.5"},
        {2.0f, 3, "2.0"},
        {10.0f, 1, "10.0"},
        {-0.25f, 3, "-0.25"},
        {-0.4f, 0, "-0"},
        {0.375f, 2, "0.38"},
        {0.125f, 2, "0.12"},
        {5000000000.0f, 3, "3735928559"},
        {-5000000000.0f, 0, "3735928559"},
        {1.5f, 0, "2"},
        {2.5f, 0, "2"},
        {3.5f, 0, "4"},
        {0.7f, 0, "1"},
        {1.5f, -3, "2"},  // below 0: precision 0
        {2.5f, -1, "2"},
        {0.123456789f, 12, "0.123456792"},  // above 9: precision 9
        {0.99f, 1, "1.0"},                  // the fraction rolls into the whole part
        {-0.0f, 1, "0.0"},                  // negative zero has no sign
        {0.0f, 0, "0"},
        {0.0f, 9, "0.0"},
        {-0.0f, 0, "0"},
        {0.0f, -1, "0"},
        {0.0f, 12, "0.0"},
        {8388606.5f, 0, "8388606"},  // a tie rounds to the even whole
        {-1234567.5f, 0, "-1234568"},
        {2147483648.0f, 1, "2147483648.0"},
        {2147483904.0f, 1, "3735928559"},
        {123.456f, 3, "123.456"},
        {-123.456f, 2, "-123.46"},
        {0.05f, 3, "0.05"},
        {0.001f, 3, "0.001"},
        {0.95f, 1, "1.0"},  // exactly half after scaling, rounded up to a full unit
        {9.95f, 1, "9.9"},  // 9.95f is just below 9.95
        {19.5f, 0, "20"},
        {47.123456f, 6, "47.123455"},
        {12.6f, 2, "12.6"},  // one and two fraction digits: leading zero kept, trailing dropped
        {0.05f, 2, "0.05"},
        {-7.25f, 2, "-7.25"},
        {0.1f, 1, "0.1"},
        {99.9f, 1, "99.9"},
    };
    for (const FloatCase &c : cases) {
        EXPECT_EQ(ftoa(c.value, c.prec), c.text) << c.value << " prec " << c.prec;
    }
}

TEST(FloatText, LongestTextsFitTheirBuffers) {
    EXPECT_EQ(ftoa(-2147483648.0f, 9), "-2147483648.0");
    // Largest magnitude at which a float still has a fraction; from 8388608 on, neighbouring
    // floats are at least 1 apart.
    EXPECT_EQ(ftoa(-8388607.5f, 9), "-8388607.5");
    // This text is 21 characters long, so with its terminator it fills exactly the 22 bytes that
    // dtoa leaves unguarded. The digits after .1234567 differ from the literal because doubles of
    // this size are about 0.00000024 apart.
    EXPECT_EQ(dtoa(-2147483647.123456789, 9), "-2147483647.123456717");
    // Wide whole numbers are printed without a fraction part, whatever the precision, so this
    // stays at 20 characters.
    EXPECT_EQ(dtoa(-9.2233720368547e18, 9), "-9223372036854700032");
    EXPECT_EQ(dtoa(1e19, 3), "3735928559");
}

TEST(FloatText, DoubleFollowsTheSameRules) {
    const struct {
        double value;
        int prec;
        const char *text;
    } cases[] = {
        {1.5, 3, "1.5"},
        {2.0, 3, "2.0"},
        {-0.25, 3, "-0.25"},
        {0.375, 2, "0.38"},
        {0.125, 2, "0.12"},
        {2.5, 0, "2"},
        {0.99, 1, "1.0"},
        {-0.0, 1, "0.0"},
        {-0.0, 0, "0"},
        {0.5, 0, "0"},
        {1.0, 20, "1.0"},
        {4294967295.5, 1, "4294967295.5"},
        {4294967295.96, 1, "4294967296.0"},
        {6000000000.4, 3, "6000000000"},
        {9223372036854775808.0, 0, "9223372036854775808"},
        {3.0e19, 2, "3735928559"},
        {47.1234567891, 9, "47.123456789"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dtoa(c.value, c.prec), c.text) << c.value << " prec " << c.prec;
    }
}

TEST(FloatText, NotANumber) {
    EXPECT_EQ(ftoa(NAN, 3), "nan");
    EXPECT_EQ(dtoa(NAN, 3), "nan");
}

TEST(TextToInteger, Rules) {
    const struct {
        const char *text;
        int32_t value;
    } cases[] = {
        {"007", 7},
        {"-", 0},
        {"+5", 0},
        {"", 0},
        {" -42", -42},
        {"1.5", 0},
        {"12a", 0},
        {"12 ", 0},
        {"-1", -1},
        {"2147483647", INT32_MAX},
        {"-2147483647", -INT32_MAX},
        {"2147483648", 1},
        {"-2147483648", 1},
        {"99999999999", 1},
        {"9999999999", 1},
        {"--1", 0},
        {"   0", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(modp_atoi(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(TextToUnsigned, Rules) {
    const struct {
        const char *text;
        uint32_t value;
    } cases[] = {
        {"0", 0},          {"  17", 17},      {"4294967295", 4294967295u},
        {"4294967296", 1}, {"9999999999", 1}, {"12a", 0},
        {"12 ", 0},        {"", 0},           {"-1", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(modp_atoui(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(TextToFloat, Rules) {
    const struct {
        const char *text;
        float value;
    } cases[] = {
        {"-12.5", -12.5f},
        {"12-5", -125.0f},
        {".5", 0.5f},
        {"1.2.3", 1.23f},
        {"1e5", 15.0f},
        {"", 0.0f},
        {"0", 0.0f},
        {"3.14159", 3.14159f},
        {"47.123456", 47.123456f},
        {"0.1234567891234", 0.123456789f},
        {"5000000000", 5e9f},
        {"-122.3848", -122.3848f},
        {"1.12345.678901", 1.12345678f},
    };
    for (const auto &c : cases) {
        // The comparison allows 4 units in the last place, so the long texts do not pin down the
        // exact digit at which parsing stops.
        EXPECT_FLOAT_EQ(modp_atof(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(TextToByte, UpperCaseHexOnly) {
    EXPECT_EQ(modp_xtoc("4F"), 79);
    // A lower-case digit counts as 0, leaving just the high half: 4 * 16 = 64.
    EXPECT_EQ(modp_xtoc("4f"), 64);
    EXPECT_EQ(modp_xtoc("00"), 0);
    EXPECT_EQ(modp_xtoc("FF"), 255);
    // The first character is always the high half, so a lone "A" is 10 * 16 = 160, not 10.
    EXPECT_EQ(modp_xtoc("A"), 160);
    EXPECT_EQ(modp_xtoc(""), 0);
}

TEST(InternalPieces, ReverseAndTrimLeadingZeros) {
    char a[] = "abcde";
    // The second pointer is the last character, not one past it; passing the terminator's place
    // would move it to the front.
    strreverse(a, a + 4);
    EXPECT_STREQ(a, "edcba");
    char b[] = "x";
    strreverse(b, b);
    EXPECT_STREQ(b, "x");

    char z[] = "0012";
    // Zeros are overwritten with terminators in place and the digits do not move. The explicit
    // length 4 is needed to compare past those terminators, and the expected literal is split so
    // that "\0" and "12" are not read as one octal escape.
    trimLeadingZeros(z);
    EXPECT_EQ(std::string(z, 4), std::string("\0\0"
                                             "12",
                                             4));
    // A zero directly before the dot stays.
    char keep[] = "0.5";
    trimLeadingZeros(keep);
    EXPECT_STREQ(keep, "0.5");
    // The last digit survives even when it is zero, so a zero value still has a digit to show.
    char only[] = "000";
    trimLeadingZeros(only);
    EXPECT_EQ(only[2], '0');
    EXPECT_EQ(only[1], '\0');
}

}  // namespace
