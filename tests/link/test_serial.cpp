// The line readers and writers of the serial layer, on a port double.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "fake_serial.h"
#include "serial.h"

namespace {

class SerialTest : public ::testing::Test {
  protected:
    void SetUp() override { fake_port().reset(); }
    FakePort &port = fake_port();
    Serial *serial = fake_serial();
};

TEST_F(SerialTest, ReadLineWithOneByteBufferReadsNothing) {
    port.reset("abc\r");
    char buf[1] = {'x'};
    EXPECT_EQ(read_line(serial, buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(port.pos, 0u);
}

TEST_F(SerialTest, ReadLineDropsNulKeepsLineFeedEndsAtCarriageReturn) {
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
    char buf[4];
    EXPECT_EQ(read_line(serial, buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(read_line(serial, buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(read_line(serial, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "g");
}

TEST_F(SerialTest, InteractiveReadLineEchoesAndHonoursBackspace) {
    port.reset("ab\b\b\bc\r");
    char buf[16];
    EXPECT_EQ(interactive_read_line(serial, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "c");
    EXPECT_EQ(port.output, "ab\b\bc\r\n");
}

TEST_F(SerialTest, InteractiveReadLineEndsFullLineWithCrLf) {
    port.reset("abcdef\r");
    char buf[4];
    EXPECT_EQ(interactive_read_line(serial, buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "abc");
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

TEST_F(SerialTest, EscapedStringEscapesOnlyLineEndsAndQuotes) {
    const char text[] = "a\r\n\"\\\0z";
    put_escapedString(serial, text, 7);
    EXPECT_EQ(port.output, std::string("a\\r\\n\\\"\\\0z", 10));
    port.output.clear();
    put_escapedString(serial, "abc", 2);
    EXPECT_EQ(port.output, "ab");
    port.output.clear();
    put_escapedString(serial, "abc", 0);
    EXPECT_EQ(port.output, "");
}

}  // namespace
