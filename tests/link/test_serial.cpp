// The line readers and writers of the serial layer, on a port double.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "fake_serial.h"
#include "serial.h"

namespace {

// Drives the line readers and the text writers through one port double: a test queues input with
// port.reset(), calls the function on `serial`, then compares the returned length, the buffer and
// port.output. The double is shared, so SetUp() resets it before each test. Output collects across
// calls, which is why tests making several calls clear it in between or compare the joined text.
class SerialTest : public ::testing::Test {
  protected:
    void SetUp() override { fake_port().reset(); }
    FakePort &port = fake_port();
    Serial *serial = fake_serial();
};

TEST_F(SerialTest, ReadLineWithOneByteBufferReadsNothing) {
    port.reset("abc\r");
    // One byte has room for the terminator only. The preset 'x' proves that the NUL is really
    // written, and the position of 0 that no input was consumed.
    char buf[1] = {'x'};
    EXPECT_EQ(read_line(serial, buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(port.pos, 0u);
}

TEST_F(SerialTest, ReadLineDropsNulKeepsLineFeedEndsAtCarriageReturn) {
    // The explicit length 5 keeps the embedded NUL, at which a plain literal would end. Of the
    // five bytes the NUL is dropped and the carriage return ends the line, leaving 3.
    port.reset(std::string("\na\0b\r", 5) + "next\r");
    char buf[16];
    EXPECT_EQ(read_line(serial, buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "\nab");
    EXPECT_EQ(port.output, "");  // no echo
    EXPECT_EQ(read_line(serial, buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "next");
}

TEST_F(SerialTest, ReadLineStopsWhenFullAndLeavesTheRest) {
    port.reset("abcdefg\r");
    // Four bytes hold three characters and the NUL, so seven characters arrive as 3, 3 and 1. A
    // full buffer must end the read before another byte is taken, or 'd' would be lost.
    char buf[4];
    EXPECT_EQ(read_line(serial, buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(read_line(serial, buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(read_line(serial, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "g");
}

TEST_F(SerialTest, InteractiveReadLineEchoesAndHonoursBackspace) {
    // Three backspaces follow two characters: the third finds an empty line, so it is not echoed
    // and the length stays at 0. In the DEL input below, the literal is split before "c" because c
    // is a hex digit and would extend the \x7f escape.
    port.reset("ab\b\b\bc\r");
    char buf[16];
    EXPECT_EQ(interactive_read_line(serial, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "c");
    EXPECT_EQ(port.output, "ab\b\bc\r\n");

    // The Backspace key of most terminals sends DEL: the same edit and echo.
    port.reset("ab\x7f\x7f\x7f" "c\r");
    port.output.clear();
    EXPECT_EQ(interactive_read_line(serial, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "c");
    EXPECT_EQ(port.output, "ab\b\bc\r\n");
}

TEST_F(SerialTest, InteractiveReadLineEndsFullLineWithCrLf) {
    port.reset("abcdef\r");
    char buf[4];
    EXPECT_EQ(interactive_read_line(serial, buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "abc");
    // The line end is echoed as soon as the third character fills the buffer, although the
    // carriage return is still unread behind "def".
    EXPECT_EQ(port.output, "abc\r\n");
    port.output.clear();
    char one[1];
    EXPECT_EQ(interactive_read_line(serial, one, 1), 0);
    EXPECT_EQ(port.output, "\r\n");
}

TEST_F(SerialTest, InteractiveReadLineIgnoresNul) {
    port.reset(std::string("a\0b\r", 4));
    char buf[8];
    EXPECT_EQ(interactive_read_line(serial, buf, sizeof(buf)), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(port.output, "ab\r\n");
}

TEST_F(SerialTest, NumberWriters) {
    // Lambdas without captures convert to this plain function pointer. The minimum integers are
    // included because their magnitude does not fit the signed type, so simple negation would
    // overflow. For floats the digit count is an upper limit: -0.25 at 3 stays "-0.25", while 2.0
    // keeps one decimal. 5000000000.0f exceeds 32 bits and gives 3735928559, not its own digits.
    struct {
        void (*write)(Serial *);
        const char *expected;
    } cases[] = {
        {[](Serial *s) { put_int(s, INT32_MIN); }, "-2147483648"},
        {[](Serial *s) { put_int(s, 0); }, "0"},
        {[](Serial *s) { put_uint(s, 4294967295u); }, "4294967295"},
        {[](Serial *s) { put_ll(s, INT64_MIN); }, "-9223372036854775808"},
        {[](Serial *s) { put_float(s, -0.25f, 3); }, "-0.25"},
        {[](Serial *s) { put_float(s, 5000000000.0f, 9); }, "3735928559"},
        {[](Serial *s) { put_float(s, -1234567.0f, 9); }, "-1234567.0"},
        {[](Serial *s) { put_double(s, 2.0, 3); }, "2.0"},
        {[](Serial *s) { put_nameString(s, "major", "2"); }, "major=\"2\";"},
        {[](Serial *s) { put_crlf(s); }, "\r\n"},
    };
    for (auto &c : cases) {
        port.output.clear();
        c.write(serial);
        EXPECT_EQ(port.output, c.expected);
    }
}

// The escaping writers: whatever bytes a stored text holds, and wherever it was
// cut, the result is a valid JSON string body; whole escapes of texts stored as
// the host sent them are kept, and so are whole UTF-8 characters.
TEST_F(SerialTest, EscapedStringIsAlwaysAValidJsonStringBody) {
    struct Case {
        const char *name;
        std::string text;
        // A complete escape already in the text passes unchanged; a backslash that starts none is
        // doubled, as in \x to \\x.
        std::string stored;  // put_escapedString
        // Here every backslash is an ordinary character, so a stored backslash and n come out as
        // \\n.
        std::string plain;   // put_escapedText
    };
    const Case cases[] = {
        {"LineEndsAndQuote", "a\r\n\"z", "a\\r\\n\\\"z", "a\\r\\n\\\"z"},
        {"WholeEscapesKept", "q\\\"t\\u00e9\\n\\\\", "q\\\"t\\u00e9\\n\\\\",
         "q\\\\\\\"t\\\\u00e9\\\\n\\\\\\\\"},
        {"CutEscape", "qqq\\", "qqq\\\\", "qqq\\\\"},
        {"CutUnicodeEscape", "a\\u00e", "a\\\\u00e", "a\\\\u00e"},
        {"UnknownEscape", "\\x", "\\\\x", "\\\\x"},
        {"ControlBytes", std::string("\0\x01\t\x1f\x7f", 5), "\\u0000\\u0001\\u0009\\u001f\x7f",
         "\\u0000\\u0001\\u0009\\u001f\x7f"},
        {"WholeUtf8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8f\x81", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8f\x81",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8f\x81"},
        {"CutUtf8", "a\xe2\x82", "a\\u00e2\\u0082", "a\\u00e2\\u0082"},
        {"NotUtf8", "\xff\xc0\xaf\xed\xa0\x80", "\\u00ff\\u00c0\\u00af\\u00ed\\u00a0\\u0080",
         "\\u00ff\\u00c0\\u00af\\u00ed\\u00a0\\u0080"},
    };
    for (const Case &c : cases) {
        port.output.clear();
        put_escapedString(serial, c.text.data(), int(c.text.size()));
        EXPECT_EQ(port.output, c.stored) << c.name;
        port.output.clear();
        put_escapedText(serial, c.text.data(), int(c.text.size()));
        EXPECT_EQ(port.output, c.plain) << c.name;
    }
    // Only the given length is read; a cut inside a character or an escape
    // escapes what is left of it.
    port.output.clear();
    put_escapedString(serial, "abc", 2);
    EXPECT_EQ(port.output, "ab");
    port.output.clear();
    // With length 1 the quote is out of bounds. A writer that peeked at it would see a whole
    // escape and send \" instead of a doubled backslash.
    put_escapedString(serial, "\\\"", 1);
    EXPECT_EQ(port.output, "\\\\");
    port.output.clear();
    put_escapedString(serial, "\xc3\xa9", 1);
    EXPECT_EQ(port.output, "\\u00c3");
    port.output.clear();
    put_escapedString(serial, "abc", 0);
    EXPECT_EQ(port.output, "");
}

TEST_F(SerialTest, NumbersThatAreNotFiniteAreWrittenAsNull) {
    // JSON has no NaN or infinity, so null keeps the reply parseable. The final 2.5 shows that
    // finite values still print normally.
    put_float(serial, __builtin_nanf(""), 2);
    port.output += ',';
    put_float(serial, -__builtin_inff(), 2);
    port.output += ',';
    put_double(serial, __builtin_nan(""), 6);
    port.output += ',';
    put_float(serial, 2.5f, 1);
    EXPECT_EQ(port.output, "null,null,null,2.5");
}

}  // namespace
