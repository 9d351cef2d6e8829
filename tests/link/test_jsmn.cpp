// The tokenizer, the token lookups and the JSON writers.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "jsmn.h"

namespace {

// A message buffer and a cleared token array with one spare unused slot, as
// the dispatcher keeps them.
struct Parsed {
    // Token data points into this buffer, so the tokens are usable only as long as the Parsed
    // object lives.
    std::vector<char> text;
    // The parser is told about JSON_TOKENS slots only, so the extra one stays zero and ends a
    // lookup even when all the others are taken.
    jsmntok_t tokens[JSON_TOKENS + 1];
    int result;
    unsigned int count;

    explicit Parsed(const std::string &js) : text(js.begin(), js.end()) {
        // jsmn_parse gets no length and finds the end by the terminator.
        text.push_back('\0');
        // Must come before parsing: a slot whose start and end are both 0 is what marks the end of
        // the used tokens.
        memset(tokens, 0, sizeof(tokens));
        jsmn_parser parser;
        jsmn_init(&parser);
        result = jsmn_parse(&parser, text.data(), tokens, JSON_TOKENS);
        // Tokens handed out so far, which after an error includes those made before it.
        count = parser.toknext;
    }
    // Trims the token first, because until then its data runs on into the rest of the message.
    std::string textOf(unsigned int i) {
        jsmn_trimData(&tokens[i]);
        return tokens[i].data;
    }
};

// Ends are exclusive. In {"a":1} the object covers 0 to 7 with its braces, while the string covers
// 2 to 3, without its quotes. Names and values both count as children, so one member gives size 2.
TEST(Tokenizer, SimpleObjectGivesContainerKeyAndValue) {
    Parsed p(R"({"a":1})");
    ASSERT_EQ(p.result, JSMN_SUCCESS);
    ASSERT_EQ(p.count, 3u);
    EXPECT_EQ(p.tokens[0].type, JSMN_OBJECT);
    EXPECT_EQ(p.tokens[0].size, 2);
    EXPECT_EQ(p.tokens[0].start, 0);
    EXPECT_EQ(p.tokens[0].end, 7);
    EXPECT_EQ(p.tokens[0].data, p.text.data());
    EXPECT_EQ(p.tokens[1].type, JSMN_STRING);
    EXPECT_EQ(p.tokens[1].start, 2);
    EXPECT_EQ(p.tokens[1].end, 3);
    EXPECT_EQ(p.tokens[2].type, JSMN_PRIMITIVE);
    EXPECT_EQ(p.tokens[2].start, 5);
    EXPECT_EQ(p.tokens[2].end, 6);
    EXPECT_EQ(p.textOf(1), "a");
    EXPECT_EQ(p.textOf(2), "1");
    EXPECT_EQ(p.tokens[3].start, 0);  // the slot after the last token stays unused
    EXPECT_EQ(p.tokens[3].end, 0);
}

// Tokens lie in text order: object, "a", array, 1, 2, "b", object, "c", null. The outer size of 4
// counts "a", the array, "b" and the inner object, but not what is inside them.
TEST(Tokenizer, ChildrenAreCountedPerContainer) {
    Parsed p(R"({"a":[1,2],"b":{"c":null}})");
    ASSERT_EQ(p.result, JSMN_SUCCESS);
    EXPECT_EQ(p.tokens[0].size, 4);
    EXPECT_EQ(p.tokens[2].type, JSMN_ARRAY);
    EXPECT_EQ(p.tokens[2].size, 2);
    EXPECT_EQ(p.tokens[6].type, JSMN_OBJECT);
    EXPECT_EQ(p.tokens[6].size, 2);
    EXPECT_EQ(p.textOf(2), "[1,2]");
    EXPECT_TRUE(jsmn_isNull(&p.tokens[8]));
    EXPECT_FALSE(jsmn_isNull(&p.tokens[7]));
}

struct ParseCase {
    // Becomes part of the test's name, so it must be unique and hold only letters and digits.
    const char *name;
    std::string input;
    int result;
    int tokens;  // -1: not checked
};

class TokenizerResult : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TokenizerResult, GivesExpectedResult) {
    const ParseCase &c = GetParam();
    Parsed p(c.input);
    EXPECT_EQ(p.result, c.result) << c.input;
    // Most failing cases pass -1 here, as the count then only tells how far the parser got.
    if (c.tokens >= 0) {
        EXPECT_EQ((int)p.count, c.tokens) << c.input;
    }
}

// Gives elements + 1 tokens, counting the array itself, in 2 * elements + 1 characters.
std::string array_of(int elements) {
    std::string s = "[";
    for (int i = 0; i < elements; i++) {
        s += i ? ",1" : "1";
    }
    return s + "]";
}

// The limits are tested from both sides. 199 elements and their array fill all 200 slots; one more
// element gives -1. StringPastCapacity drops the bracket from 198 elements (199 tokens), so "x"
// takes slot 200 and "y" does not fit. For text length, four characters of brackets and quotes
// surround the x's: exactly JSMN_MAX_TEXT characters pass, one more gives -1. Bytes outside
// printable ASCII are refused in a primitive but accepted in a string. Code -3 means the text
// ended too early, -2 that a character was wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerResult,
    ::testing::Values(ParseCase{"Empty", "", 0, 0}, ParseCase{"Blanks", " \t\r\n  ", 0, 0},
                      ParseCase{"UnterminatedString", R"({"a":"x)", -3, -1},
                      ParseCase{"BadEscape", R"({"a":"\x"})", -2, -1},
                      ParseCase{"GoodEscapes", R"({"a":"\"\/\\\b\f\n\r\t\u00e9"})", 0, 3},
                      ParseCase{"OpenObject", R"({"a":1)", -3, -1},
                      ParseCase{"MismatchedBracket", R"({"a":[1})", -2, -1},
                      ParseCase{"LoneClose", "}", -2, -1}, ParseCase{"LoneCloseArray", "]", -2, -1},
                      ParseCase{"ControlInPrimitive", "{\"a\":1\x01}", -2, -1},
                      ParseCase{"HighByteInPrimitive", "{\"a\":1\xC3\xA9}", -2, -1},
                      ParseCase{"DeleteInPrimitive", "{\"a\":1\x7F}", -2, -1},
                      ParseCase{"HighBytesInString", "{\"a\":\"\xC3\xA9\x01\"}", 0, 3},
                      ParseCase{"TwoHundredTokens", array_of(199), 0, 200},
                      ParseCase{"TwoHundredOneTokens", array_of(200), -1, -1},
                      ParseCase{"StringPastCapacity", array_of(198).substr(0, 396) + R"(,"x","y"])",
                                -1, -1},
                      ParseCase{"LongestText", "[\"" + std::string(JSMN_MAX_TEXT - 4, 'x') + "\"]",
                                0, 2},
                      ParseCase{"TextTooLong", "[\"" + std::string(JSMN_MAX_TEXT - 3, 'x') + "\"]",
                                -1, -1},
                      ParseCase{"BareWords", "{a:1}", 0, 3},
                      ParseCase{"DoubleComma", "[1,,2]", 0, 3},
                      ParseCase{"PrimitiveAtEnd", "true", 0, 1}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// Colons and commas are skipped like blanks, so leaving them out gives the same tokens. Code that
// needs a strict name and value layout must check it on the tokens.
TEST(Tokenizer, SeparatorsAreNotChecked) {
    Parsed loose(R"({"a" 1 "b" 2})");
    Parsed strict(R"({"a":1,"b":2})");
    ASSERT_EQ(loose.result, 0);
    ASSERT_EQ(strict.result, 0);
    ASSERT_EQ(loose.count, strict.count);
    for (unsigned int i = 0; i < strict.count; i++) {
        EXPECT_EQ(loose.tokens[i].type, strict.tokens[i].type) << i;
        EXPECT_EQ(loose.tokens[i].size, strict.tokens[i].size) << i;
        if (i > 0) {  // the object spans different texts
            EXPECT_EQ(loose.textOf(i), strict.textOf(i)) << i;
        }
    }
}

// A bare name is told from a quoted one only by its type. An empty element leaves no token, so the
// elements after it move up: in [1,,2] the 2 is the second child.
TEST(Tokenizer, BareWordsArePrimitivesAndEmptyElementsVanish) {
    Parsed bare("{a:1}");
    EXPECT_EQ(bare.tokens[1].type, JSMN_PRIMITIVE);
    EXPECT_EQ(bare.textOf(1), "a");
    EXPECT_EQ(bare.tokens[2].type, JSMN_PRIMITIVE);
    Parsed holes("[1,,2]");
    EXPECT_EQ(holes.tokens[0].size, 2);
}

// The ']' has to end the primitive and close the array as well. If it only ended the primitive,
// "b" and 2 would be counted in the array and the outer size would be 2 instead of 4. The array
// spans 5 to 8.
TEST(Tokenizer, ClosingBracketRightAfterPrimitiveClosesContainer) {
    Parsed p(R"({"a":[1],"b":2})");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.tokens[0].size, 4);
    EXPECT_EQ(p.tokens[2].end, 8);
    EXPECT_EQ(p.textOf(5), "2");
}

TEST(Tokenizer, NomemLeavesPositionOnTheTokenThatDidNotFit) {
    std::string js = array_of(200);
    std::vector<char> text(js.begin(), js.end());
    text.push_back('\0');
    jsmntok_t tokens[JSON_TOKENS];
    memset(tokens, 0, sizeof(tokens));
    jsmn_parser parser;
    jsmn_init(&parser);
    EXPECT_EQ(jsmn_parse(&parser, text.data(), tokens, JSON_TOKENS), JSMN_ERROR_NOMEM);
    // The text is 401 characters, so this is index 399, just before the closing bracket. The
    // position goes back to the start of the token and not to where scanning it ended.
    EXPECT_EQ(parser.pos, js.size() - 2);  // the last "1"
}

// Lookups --------------------------------------------------------------------

TEST(Lookup, FindNodeWalksKeysAndValuesAtAnyDepth) {
    // Tokens 3 to 6 are "nm", "ut", "ut", "V". The search runs forward through the flat array and
    // compares every text, so "ut" is found first as the value of "nm" and not as the name after
    // it. It also enters nested objects, which is how "V" is reached from the outermost token.
    Parsed p(R"({"x":{"nm":"ut","ut":"V"}})");
    ASSERT_EQ(p.result, 0);
    const jsmntok_t *inner = &p.tokens[2];
    const jsmntok_t *found = findNode(inner, "ut");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &p.tokens[4]);  // the value of "nm"
    EXPECT_EQ(findNode(&p.tokens[0], "V"), &p.tokens[6]);
    EXPECT_EQ(findNode(&p.tokens[0], "missing"), nullptr);
    EXPECT_EQ(findNode(&p.tokens[0], "u"), nullptr);  // whole texts only
}

TEST(Lookup, FindNodeStopsAtTheEndOfAFullArray) {
    // 200 tokens: no unused slot but the spare one after the array.
    Parsed p(array_of(199));
    ASSERT_EQ(p.count, 200u);
    // No element matches, so the search passes all 200 tokens and only the spare slot stops it.
    EXPECT_EQ(findNode(&p.tokens[0], "2"), nullptr);
    // The value is simply the token after the first match; in an array that is the next element.
    EXPECT_EQ(findValueNode(&p.tokens[0], "1"), &p.tokens[2]);
}

// "b" is the last token and the slot after it is unused, so there is no value to return. Both
// setters then report 0 and leave the caller's variable as it was, which lets callers preset a
// default.
TEST(Lookup, NameMatchingTheLastTokenHasNoValue) {
    Parsed p(R"({"a":1,"b"})");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(findValueNode(&p.tokens[0], "b"), nullptr);
    int32_t target = 42;
    EXPECT_EQ(setIntValueIfExists(&p.tokens[0], "b", &target), 0);
    char s[4] = "old";
    EXPECT_EQ(setStringValueIfExists(&p.tokens[0], "b", s, sizeof(s)), 0);
    EXPECT_STREQ(s, "old");
}

// Token 2 is the inner object, the same token a handler is given. The quoted "3" is refused and
// level keeps its 6.
TEST(Lookup, IntegerFieldMustBeAnUnquotedPrimitive) {
    Parsed quoted(R"({"setLogfileLevel":{"level":"3"}})");
    int32_t level = 6;
    EXPECT_EQ(setIntValueIfExists(&quoted.tokens[2], "level", &level), 0);
    EXPECT_EQ(level, 6);
    Parsed bare(R"({"setLogfileLevel":{"level":3}})");
    EXPECT_EQ(setIntValueIfExists(&bare.tokens[2], "level", &level), 1);
    EXPECT_EQ(level, 3);
    Parsed negative(R"({"m":{"v":-12}})");
    EXPECT_EQ(setIntValueIfExists(&negative.tokens[2], "v", &level), 1);
    EXPECT_EQ(level, -12);
}

// Serves as the filter argument of the byte lookup: 9 becomes 3, while 2 passes unchanged.
int clamp_to_three(int v) {
    return v > 3 ? 3 : v;
}

TEST(Lookup, PlainIntegerMustBeDigitsThatFitTheRange) {
    struct Case {
        const char *text;
        int ok;
        int32_t value;
    };
    // The refused numbers cover different overflows: 2147483648 is one past the range, 4294967297
    // would wrap to 1 in 32 bits, and the run of nines does not fit 64 bits either. A sign is
    // accepted only as a minus with digits after it, and nothing may follow the digits.
    const Case cases[] = {
        {"0", 1, 0},           {"39", 1, 39},          {"-1", 1, -1},
        {"2147483647", 1, INT32_MAX}, {"-2147483648", 1, INT32_MIN},
        {"2147483648", 0, 0},  {"4294967297", 0, 0},  {"-2147483649", 0, 0},
        {"99999999999999999999", 0, 0}, {"1e1", 0, 0}, {"1.0", 0, 0},
        {"+1", 0, 0},          {"", 0, 0},            {"-", 0, 0},
        {"1 ", 0, 0},          {"0x10", 0, 0},
    };
    for (const Case &c : cases) {
        int32_t v = 77;
        EXPECT_EQ(jsmn_plainInt(c.text, INT32_MIN, INT32_MAX, &v), c.ok) << c.text;
        // 77 is not among the values in the table, so finding it unchanged shows that a refused
        // text stores nothing.
        EXPECT_EQ(v, c.ok ? c.value : 77) << c.text;
    }
    int32_t v = 77;
    // 40 is one above the upper bound and -1 one below the lower: a valid number outside the
    // caller's range is refused, not clamped.
    EXPECT_EQ(jsmn_plainInt("40", 0, 39, &v), 0);
    EXPECT_EQ(jsmn_plainInt("-1", 0, 39, &v), 0);
    EXPECT_EQ(jsmn_plainInt(nullptr, 0, 39, &v), 0);
    EXPECT_EQ(v, 77);
}

TEST(Lookup, ByteFieldIsCutAndFiltered) {
    Parsed p(R"({"m":{"a":300,"b":9,"c":2}})");
    uint8_t a = 0, b = 0, c = 0;
    EXPECT_EQ(setUnsignedCharValueIfExists(&p.tokens[2], "a", &a, NULL), 1);
    // Without a filter only the low eight bits are kept: 300 - 256 = 44.
    EXPECT_EQ(a, 300 & 0xFF);
    EXPECT_EQ(setUnsignedCharValueIfExists(&p.tokens[2], "b", &b, clamp_to_three), 1);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(setUnsignedCharValueIfExists(&p.tokens[2], "c", &c, clamp_to_three), 1);
    EXPECT_EQ(c, 2);
    uint8_t untouched = 7;
    EXPECT_EQ(setUnsignedCharValueIfExists(&p.tokens[2], "d", &untouched, NULL), 0);
    EXPECT_EQ(untouched, 7);
}

TEST(Lookup, StringFieldIsCutToCapacity) {
    Parsed p(R"({"m":{"nm":"abcdef","n":5}})");
    char target[8];
    memset(target, 'z', sizeof(target));
    // A capacity of 5 holds four characters and the terminator, so "abcdef" becomes "abcd". Being
    // cut still counts as success.
    EXPECT_EQ(setStringValueIfExists(&p.tokens[2], "nm", target, 5), 1);
    EXPECT_STREQ(target, "abcd");
    EXPECT_EQ(target[5], 'z');  // nothing written past maxLen
    EXPECT_EQ(setStringValueIfExists(&p.tokens[2], "n", target, 5), 0);  // not a string
    EXPECT_EQ(setStringValueIfExists(&p.tokens[2], "nm", target, sizeof(target)), 1);
    EXPECT_STREQ(target, "abcdef");
}

// Lookups trim tokens inside the shared message buffer, so a second pass runs over text the first
// one has already touched and must find the same values.
TEST(Lookup, RepeatedLookupsSeeTheSameTexts) {
    Parsed p(R"({"m":{"a":1,"b":"x"}})");
    int32_t a = 0;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(setIntValueIfExists(&p.tokens[2], "a", &a), 1);
        EXPECT_EQ(a, 1);
        char b[4];
        EXPECT_EQ(setStringValueIfExists(&p.tokens[2], "b", b, sizeof(b)), 1);
        EXPECT_STREQ(b, "x");
    }
}

// Every JSON escape decodes as a host's encoder meant it (a script uploaded with
// a tab or an accented letter in a string literal is stored as written).
TEST(Lookup, UnescapeTextField) {
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {R"(a\"b\nc)", "a\"b\nc"},
        {R"(a\tb)", "a\tb"},
        {"abc\\", "abc"},
        {R"(\\\r)", "\\\r"},
        {R"(\u00e9)", "\xc3\xa9"},
        {"", ""},
        {R"(\/\b\f)", "/\b\f"},
        {"plain text", "plain text"},
        {"x\\ny", "x\ny"},
        {"say \\\"hi\\\"", "say \"hi\""},
        {"\\\\\\n", "\\\n"},
        {R"(\u0041\u00410)", "AA0"},
        {R"(\u20AC \u20ac)", "\xe2\x82\xac \xe2\x82\xac"},
        {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
        {R"(\ud83d x)", "\xef\xbf\xbd x"},
        {R"(\ude00\ud83d)", "\xef\xbf\xbd\xef\xbf\xbd"},
        {R"(\u0000a)", " a"},
        {R"(\u12)", " 12"},
        {R"(\u12g4)", " 12g4"},
        {R"(\x)", " "},
        {"raw \xc3\xa9", "raw \xc3\xa9"},
    };
    for (auto &c : cases) {
        std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
        unescapeTextField(buf.data());
        EXPECT_STREQ(buf.data(), c.out) << c.in;
    }
}

// Writers --------------------------------------------------------------------

struct WriterCase {
    const char *expected;
    std::function<void(Serial *)> write;
};

TEST(Writer, ExactOutput) {
    const WriterCase cases[] = {
        {"{", [](Serial *s) { json_objStart(s); }},
        {"\"label\":{", [](Serial *s) { json_objStartString(s, "label"); }},
        {"\"-1\":{", [](Serial *s) { json_objStartInt(s, -1); }},
        {"}", [](Serial *s) { json_objEnd(s, 0); }},
        {"},", [](Serial *s) { json_objEnd(s, 1); }},
        {"\"d\":[", [](Serial *s) { json_arrayStart(s, "d"); }},
        {"[", [](Serial *s) { json_arrayStart(s, NULL); }},
        {"],", [](Serial *s) { json_arrayEnd(s, 1); }},
        {"\"v\":", [](Serial *s) { json_valueStart(s, "v"); }},
        {"\"n\":null,", [](Serial *s) { json_null(s, "n", 1); }},
        {"\"i\":-2147483648", [](Serial *s) { json_int(s, "i", INT32_MIN, 0); }},
        {"\"u\":4294967295,", [](Serial *s) { json_uint(s, "u", 4294967295u, 1); }},
        {"\"f\":2.5", [](Serial *s) { json_float(s, "f", 2.5f, 3, 0); }},
        {"\"f\":2", [](Serial *s) { json_float(s, "f", 2.5f, 0, 0); }},
        {"\"s\":\"a\\\"b\",", [](Serial *s) { json_string(s, "s", "a\"b", 1); }},
        {"\"s\":\"q\\\\\"", [](Serial *s) { json_string(s, "s", "q\\", 0); }},
        {"\"f\":null", [](Serial *s) { json_float(s, "f", __builtin_nanf(""), 3, 0); }},
        {"null,", [](Serial *s) { json_arrayElementFloat(s, __builtin_inff(), 2, 1); }},
        {"\"s\":null", [](Serial *s) { json_string(s, "s", NULL, 0); }},
        {"\"e\":\"a\\r\\n\\\"\\b\"",
         [](Serial *s) { json_escapedString(s, "e", "a\r\n\"\\b", 0); }},
        {"7,", [](Serial *s) { json_arrayElementInt(s, 7, 1); }},
        {"0.38", [](Serial *s) { json_arrayElementFloat(s, 0.375f, 2, 0); }},
        {"{\"getVer\":{\"rc\":1}}", [](Serial *s) { json_sendResult(s, "getVer", 1); }},
        {"{\"x\":{\"rc\":-99}}", [](Serial *s) { json_sendResult(s, "x", -99); }},
        {"{\"a\\u00ff\\\\\":{\"rc\":0}}", [](Serial *s) { json_sendResult(s, "a\xff\\", 0); }},
    };
    for (const WriterCase &c : cases) {
        // The port collects output, so it is emptied before each writer to compare that writer's
        // text alone.
        fake_port().reset();
        c.write(fake_serial());
        EXPECT_EQ(fake_port().output, c.expected);
    }
}

}  // namespace
