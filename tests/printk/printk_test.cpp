// The diagnostic log: level rules, the 1024-byte ring and its readers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "printk.h"

// Stand-ins: critical sections that check their nesting. The escaping writer is
// the serial layer's own.
namespace {
int g_criticalDepth;
int g_criticalEntries;
std::string g_sent;
}  // namespace

void vPortEnterCritical(void) {
    ++g_criticalDepth;
    ++g_criticalEntries;
}
void vPortExitCritical(void) {
    --g_criticalDepth;
    ASSERT_GE(g_criticalDepth, 0);
}

namespace {

void record_c(char c) {
    EXPECT_EQ(g_criticalDepth, 0) << "a byte was sent inside a critical section";
    g_sent.push_back(c);
}

Serial fakeSerial() {
    Serial s = {};
    s.put_c = record_c;
    return s;
}

std::vector<std::string> g_mirrored;
void mirror(const char *text) {
    g_mirrored.push_back(text);
}

class Log : public ::testing::Test {
  protected:
    void SetUp() override {
        printk_set_mirror(NULL);
        set_log_level(INFO);
        drain();
        g_criticalEntries = 0;
        g_mirrored.clear();
    }
    void TearDown() override {
        printk_set_mirror(NULL);
        EXPECT_EQ(g_criticalDepth, 0);
    }
    std::string drain(int escape = 0) {
        g_sent.clear();
        Serial s = fakeSerial();
        lastHeld = read_log_to_serial(&s, escape);
        return g_sent;
    }
    int lastHeld = 0;
};

TEST_F(Log, LevelRules) {
    EXPECT_EQ(get_log_level(), INFO);
    EXPECT_EQ(printk(DEBUG, "hidden"), 0);
    EXPECT_EQ(drain(), "");
    EXPECT_EQ(printk(INFO, "shown"), 6);
    EXPECT_EQ(printk(ERR, "worse"), 6);
    EXPECT_EQ(set_log_level(DEBUG), DEBUG);
    EXPECT_EQ(printk(DEBUG, "dbg"), 4);
    EXPECT_EQ(set_log_level((enum log_level)9), DEBUG);
    EXPECT_EQ(get_log_level(), DEBUG);
    EXPECT_EQ(set_log_level(TRACE), TRACE);
    EXPECT_EQ(set_log_level(EMERG), EMERG);
    EXPECT_EQ(printk(ALERT, "x"), 0);
    EXPECT_EQ(printk_int(ALERT, 1), 0);
    EXPECT_EQ(printk_int_msg(ALERT, "x", 1), 0);
    EXPECT_EQ(printk_str_msg(ALERT, "x", "y"), 0);
    EXPECT_EQ(printk(EMERG, "e"), 2);
    EXPECT_EQ(drain(), std::string("shown\0worse\0dbg\0e\0", 18));
    EXPECT_EQ(lastHeld, 18);
}

TEST_F(Log, CompositeMessagesAreStoredAsSeparateTexts) {
    EXPECT_EQ(printk_int_msg(INFO, "count", 5), 11);
    EXPECT_EQ(printk_int(INFO, -2147483647 - 1), 12);
    EXPECT_EQ(printk_str_msg(INFO, "name: ", "lap"), 7 + 4 + 3);
    EXPECT_EQ(printk(INFO, NULL), 0);
    EXPECT_EQ(printk_str_msg(INFO, "none: ", NULL), 7 + 3);
    EXPECT_EQ(drain(), std::string("count\0"
                                   "5\0\r\n\0-2147483648\0name: \0lap\0\r\n\0none: \0\r\n\0",
                                   11 + 12 + 14 + 10));
}

TEST_F(Log, FullRingLosesTheOldestBytes) {
    // 100 texts of 10 characters plus NUL: 1100 bytes in all.
    std::string stored;
    for (int i = 0; i < 100; ++i) {
        char text[11];
        for (int j = 0; j < 10; ++j) {
            text[j] = (char)('A' + (i + j) % 26);
        }
        text[10] = '\0';
        EXPECT_EQ(printk(INFO, text), 11);
        stored.append(text, 11);
    }
    const std::string out = drain();
    EXPECT_EQ(lastHeld, 1023);
    ASSERT_EQ(out.size(), 1023u);
    EXPECT_EQ(out[0], stored[77]);  // the 78th byte stored
    EXPECT_EQ(out, stored.substr(77));
}

TEST_F(Log, TextLongerThanTheRingKeepsItsLastBytesAndNul) {
    printk(INFO, "older message");
    std::string big(2000, 'x');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = (char)('a' + i % 26);
    }
    printk_set_mirror(mirror);
    EXPECT_EQ(printk(INFO, big.c_str()), 1023);
    ASSERT_EQ(g_mirrored.size(), 1u);
    EXPECT_EQ(g_mirrored[0], big);  // the observer sees the whole text

    EXPECT_EQ(printk(INFO, "next"), 5);  // later texts stay separate
    const std::string out = drain();
    ASSERT_EQ(out.size(), 1023u);
    // "next" pushed out the first 5 of the 1023 kept bytes (1022 characters and NUL).
    EXPECT_EQ(out.substr(0, 1017), big.substr(2000 - 1017));
    EXPECT_EQ(out.substr(1017), std::string(1, '\0') + "next" + std::string(1, '\0'));

    // Exactly 1022 characters fit whole.
    const std::string fits(1022, 'q');
    EXPECT_EQ(printk(INFO, fits.c_str()), 1023);
    EXPECT_EQ(drain(), fits + std::string(1, '\0'));
}

TEST_F(Log, ReaderOnEmptyRingSendsNothing) {
    EXPECT_EQ(drain(), "");
    EXPECT_EQ(lastHeld, 0);
    EXPECT_EQ(drain(1), "");
}

TEST_F(Log, EscapedReaderAndChunkedAtomicTakes) {
    printk_str_msg(INFO, "say \"hi\"", "\\");
    g_criticalEntries = 0;
    // Each byte on its own: the NUL terminators as \u0000, the lone backslash doubled.
    EXPECT_EQ(drain(1), "say \\\"hi\\\"\\u0000\\\\\\u0000\\r\\n\\u0000");
    EXPECT_EQ(lastHeld, 9 + 2 + 3);
    // One entry to read the size, one per 16-byte chunk, one for the final empty take.
    EXPECT_EQ(g_criticalEntries, 1 + 1 + 1);
}

TEST_F(Log, MirrorSeesEachTextAsStored) {
    printk_set_mirror(mirror);
    printk_int_msg(WARNING, "speed ", 42);
    printk(DEBUG, "filtered");
    EXPECT_EQ(g_mirrored, (std::vector<std::string>{"speed ", "42", "\r\n"}));
}

}  // namespace
