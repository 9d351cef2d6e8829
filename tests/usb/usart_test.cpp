// The USARTs: queue sizes and the drop rule, line timing in unit time, the
// line readers, the port mapping and the TRACE-level record of sent bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "printk.h"
#include "usart.h"
#include "usart_board.h"
#include "usb_test_support.h"

namespace {

// One byte sent by the unit on the telemetry line, with the unit time in microseconds at which the
// far end received it.
struct Arrival {
    uint64_t us;
    uint8_t byte;
};

// The far end's callback is a plain function and cannot capture a test's locals, so arrivals
// collect here. SetUp empties the list, otherwise bytes from one test would count in the next.
std::vector<Arrival> g_arrivals;

void record_from_unit(void *, uint8_t byte) {
    g_arrivals.push_back({kernel_host_now_us(), byte});
}

class UsartTest : public ::testing::Test {
  protected:
    // Telemetry gets a far end that records what the unit sends, while GPS has none and gets its
    // input from usart_board_to_unit. Both records start zeroed and stay so until a test calls
    // init_ports.
    void SetUp() override {
        g_arrivals.clear();
        usart_board_connect(USART_BOARD_GPS, nullptr);
        UsartFarEnd end = {nullptr, record_from_unit, nullptr, nullptr};
        usart_board_connect(USART_BOARD_TELEMETRY, &end);
        memset(&gps_, 0, sizeof gps_);
        memset(&telemetry_, 0, sizeof telemetry_);
    }
    // The log level and the mirror belong to the whole process, not to the fixture. Left at DEBUG
    // with a mirror set, as the TRACE test leaves them, they would carry over into later tests.
    void TearDown() override {
        usart_board_connect(USART_BOARD_TELEMETRY, nullptr);
        set_log_level(INFO);
        printk_set_mirror(nullptr);
        porttest::reset();
    }

    // usart_init and both records, as start-up does.
    void init_ports() {
        // usart_init comes before the two records. A failed ASSERT returns from init_ports alone,
        // so the calling boot lambda still goes on to its next statement.
        ASSERT_EQ(usart_init(), 1);
        ASSERT_EQ(usart_init_serial(&gps_, UART_GPS), 1);
        ASSERT_EQ(usart_init_serial(&telemetry_, UART_TELEMETRY), 1);
    }

    Serial gps_;
    Serial telemetry_;
};

// The letters repeat after 26 bytes, so index 26 is 'a' again. The text holds no line feed and no
// zero byte: a line reader does not end early on it, and it can be passed as a C string.
std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s.push_back(char('a' + i % 26));
    }
    return s;
}

// Nanoseconds per byte the way the line is clocked: the divisor rounds the rate.
uint64_t expected_byte_ns(unsigned baud, unsigned frameBits) {
    // Adding half of the denominator before the integer division rounds to the nearest divisor: a
    // quotient of 2.4 gives 2 and one of 2.6 gives 3.
    uint64_t divisor = (USART_MASTER_CLOCK_HZ + 8ull * baud) / (16ull * baud);
    // One bit lasts 16 * divisor clock cycles. The product is formed in 64 bits before the
    // division, so just the final fraction of a nanosecond is cut off.
    return frameBits * 16ull * divisor * 1000000000ull / USART_MASTER_CLOCK_HZ;
}

// Of the 451 bytes sent, the first 300 stay in order and the later 151 are dropped, the line feed
// among them. New bytes do not push out old ones.
TEST_F(UsartTest, AFullReceiveQueueKeepsTheFirst300Bytes) {
    const std::string line = pattern(450) + "\n";
    std::string got;
    porttest::boot(
        [&] {
            init_ports();
            porttest::at(1000, [&] {
                usart_board_to_unit(USART_BOARD_GPS, (const uint8_t *)line.data(), line.size());
            });
            // Nobody reads until the whole line has crossed the wire.
            porttest::task("reader", 5, [&] {
                // Sixty ticks of 5 ms are 300 ms, while 451 bytes at 38400 baud take about 117 ms,
                // so the overflow is over before the first read.
                vTaskDelay(60);
                char c;
                // With a wait of 0 the call returns 0 as soon as the queue is empty, which ends
                // the loop without knowing the count beforehand.
                while (gps_.get_c_wait(&c, 0)) {
                    got.push_back(c);
                }
                kernel_host_stop(KERNEL_STOP_REQUESTED);
            });
        },
        2000000);
    EXPECT_EQ(got.size(), size_t(USART_RX_QUEUE_LENGTH));
    EXPECT_EQ(got, line.substr(0, USART_RX_QUEUE_LENGTH));
}

// The receive interrupt asks for the switch at its end exactly when its byte
// woke the reader: a reader waiting in get_c is woken by every byte, a reader
// that is asleep by none.
TEST_F(UsartTest, TheReceiveInterruptAsksForASwitchWhenItWakesTheReader) {
    const std::string data = pattern(5);
    for (bool waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "reader waiting" : "reader asleep");
        std::string got;
        // The difference from this value is compared, so requests counted before this pass do not
        // matter.
        const uint32_t before = kernel_host_isr_switch_requests();
        porttest::boot(
            [&] {
                init_ports();
                porttest::at(1000, [&] {
                    usart_board_to_unit(USART_BOARD_GPS, (const uint8_t *)data.data(),
                                        data.size());
                });
                porttest::task("reader", 5, [&] {
                    if (!waiting) {
                        // Twenty ticks are 100 ms. The five bytes are in the queue by about 2.3
                        // ms, so the sleeping reader later takes them without blocking.
                        vTaskDelay(20);
                    }
                    while (got.size() < data.size()) {
                        got.push_back(gps_.get_c());
                    }
                    kernel_host_stop(KERNEL_STOP_REQUESTED);
                });
            },
            1000000);
        EXPECT_EQ(got, data);
        EXPECT_EQ(kernel_host_isr_switch_requests() - before, waiting ? data.size() : 0u);
    }
}

// A task reading whole lines without a time limit sleeps until a line is
// complete: it gets each line at the unit time of the byte that ends it (the
// line feed, the byte that fills its buffer, or a byte of a line longer than the
// receive queue, which it drains without losing any), woken once a piece.
struct WholeLineCase {
    // Names the case in the test's own name, so it may hold just letters, digits and underscores.
    const char *name;
    std::string wire;
    // Includes room for the terminating zero: a length of 5 gives pieces of at most 4 bytes.
    int bufferLength;
    // Joined together, the pieces equal wire. Their number also tells the reader task when to
    // stop.
    std::vector<std::string> pieces;
};

class UsartWholeLineTest : public UsartTest,
                           public ::testing::WithParamInterface<WholeLineCase> {};

TEST_P(UsartWholeLineTest, ALineReaderGetsEachPieceWhenItsLastByteArrives) {
    const WholeLineCase &wc = GetParam();
    std::vector<std::string> got;
    std::vector<uint64_t> times;
    uint32_t switches = 0;
    // Outside the task: a task's stack is dropped, not unwound, when the run stops.
    std::vector<char> buffer(size_t(wc.bufferLength), 'x');
    porttest::boot(
        [&] {
            init_ports();
            porttest::at(1000, [&] {
                usart_board_to_unit(USART_BOARD_GPS, (const uint8_t *)wc.wire.data(),
                                    wc.wire.size());
            });
            porttest::task("reader", 5, [&] {
                // Taken in the task just before its first read, so that requests from start-up are
                // left out of the count.
                const uint32_t before = kernel_host_isr_switch_requests();
                while (got.size() < wc.pieces.size()) {
                    const int n = gps_.get_line(buffer.data(), wc.bufferLength);
                    // Read straight after get_line returns, so it shows when the reader was woken
                    // and not merely when the byte was queued.
                    times.push_back(kernel_host_now_us());
                    ASSERT_EQ(size_t(n), strlen(buffer.data()));
                    got.emplace_back(buffer.data(), size_t(n));
                }
                switches = kernel_host_isr_switch_requests() - before;
                kernel_host_stop(KERNEL_STOP_REQUESTED);
            });
        },
        10000000);
    ASSERT_EQ(got, wc.pieces);
    EXPECT_EQ(usart_board_lost_bytes(USART_BOARD_GPS), 0u);
    const double byteUs = expected_byte_ns(38400, 10) / 1000.0;
    size_t end = 0;
    for (size_t i = 0; i < got.size(); i++) {
        // Bytes follow each other without gaps, so a piece ends after the sum of the lengths so
        // far. For "abcd", "efgh", "ij\n" the ends are 4, 8 and 11 bytes, the first at about 1000
        // + 4 * 260.4 = 2042 us.
        end += got[i].size();
        EXPECT_NEAR(double(times[i]), 1000.0 + end * byteUs, 1.0) << "piece " << i;
    }
    // One wake-up a piece; a piece longer than the queue takes one more each
    // time the queue fills.
    size_t wakes = 0;
    for (const std::string &piece : got) {
        // Subtracting 1 keeps a piece of exactly 300 bytes at one wake-up. The 451-byte line gives
        // 1 + 450 / 300 = 2, a 13-byte sentence gives 1.
        wakes += 1 + (piece.size() - 1) / USART_RX_QUEUE_LENGTH;
    }
    EXPECT_EQ(switches, wakes);
}

// The second case makes the buffer the limit. The third has a buffer of 500, larger than its line
// of 451 bytes, so that the queue is the limit instead.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsartWholeLineTest,
    ::testing::Values(
        WholeLineCase{"sentences", "$GPGGA,1*00\r\n$GPRMC,2*00\r\n\n", 100,
                      {"$GPGGA,1*00\r\n", "$GPRMC,2*00\r\n", "\n"}},
        WholeLineCase{"longer_than_the_buffer", "abcdefghij\n", 5, {"abcd", "efgh", "ij\n"}},
        WholeLineCase{"longer_than_the_queue", pattern(450) + "\n", 500, {pattern(450) + "\n"}}),
    [](const ::testing::TestParamInfo<WholeLineCase> &info) { return info.param.name; });

// The same line is named twice: port is the driver's number for it and usart the board's, and the
// two must match. Parity 0 adds no bit, 1 and 2 add one each, so 7 data bits with parity 1 and 2
// stop bits give 1 + 7 + 1 + 2 = 11.
struct PacingCase {
    uart_id_t port;
    unsigned usart;
    unsigned bits, parity, stopBits, baud;
    unsigned frameBits;  // start + data + parity + stop
};

class UsartPacingTest : public UsartTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(UsartPacingTest, BytesArriveAtTheLineRate) {
    const PacingCase &pc = GetParam();
    const size_t count = 40;
    const std::string data = pattern(count);
    std::vector<uint64_t> times;
    std::string got;
    porttest::boot(
        [&] {
            init_ports();
            // Must follow init_ports, which sets the default lines, and come before the bytes are
            // sent at 1000 us.
            usart_config(pc.port, uint8_t(pc.bits), uint8_t(pc.parity), uint8_t(pc.stopBits),
                         pc.baud);
            porttest::at(1000, [&] {
                usart_board_to_unit(pc.usart, (const uint8_t *)data.data(), data.size());
            });
            Serial *port = pc.port == UART_GPS ? &gps_ : &telemetry_;
            // port is captured by value because it is a local of the set-up lambda, and the task
            // runs after that lambda has returned. The other captures refer to the test body or
            // the fixture, which outlive the run.
            porttest::task("reader", 5, [&, port] {
                while (got.size() < count) {
                    got.push_back(port->get_c());
                    times.push_back(kernel_host_now_us());
                }
                kernel_host_stop(KERNEL_STOP_REQUESTED);
            });
        },
        10000000);
    ASSERT_EQ(got, data);
    // The rounded divisor seldom gives the exact rate, hence the 1 % allowance. The byte time on
    // the next line is compared exactly, because it is computed from the same rounding.
    EXPECT_NEAR(double(usart_board_baud(pc.usart)), double(pc.baud), pc.baud * 0.01);
    EXPECT_EQ(usart_board_byte_ns(pc.usart), expected_byte_ns(pc.baud, pc.frameBits));
    const double byteUs = expected_byte_ns(pc.baud, pc.frameBits) / 1000.0;
    EXPECT_NEAR(double(times.front()), 1000.0 + byteUs, 1.0);
    // An error in the byte time adds up over 40 bytes, so the last arrival is a much sharper check
    // than the first.
    EXPECT_NEAR(double(times.back()), 1000.0 + count * byteUs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UsartPacingTest,
    ::testing::Values(PacingCase{UART_GPS, USART_BOARD_GPS, 8, 0, 1, 38400, 10},
                      PacingCase{UART_TELEMETRY, USART_BOARD_TELEMETRY, 8, 0, 1, 115200, 10},
                      PacingCase{UART_GPS, USART_BOARD_GPS, 7, 1, 2, 9600, 11},
                      PacingCase{UART_TELEMETRY, USART_BOARD_TELEMETRY, 5, 2, 1, 57600, 8}));

TEST_F(UsartTest, StartUpSetsTheDefaultLines) {
    // A run of 1 ms is enough, since the lines are set during start-up and no byte needs to cross.
    porttest::boot([&] { init_ports(); }, 1000);
    EXPECT_NEAR(usart_board_baud(USART_BOARD_TELEMETRY), 115200.0, 1152.0);
    EXPECT_NEAR(usart_board_baud(USART_BOARD_GPS), 38400.0, 384.0);
    for (unsigned u : {USART_BOARD_TELEMETRY, USART_BOARD_GPS}) {
        EXPECT_EQ(usart_board_data_bits(u), 8u);
        EXPECT_EQ(usart_board_parity(u), 0u);
        EXPECT_EQ(usart_board_stop_bits(u), 1u);
    }
}

TEST_F(UsartTest, SentBytesLeaveAtTheLineRateAndAWriterWaitsWhileTheQueueIsFull) {
    const std::string data = pattern(400);
    uint64_t returnedUs = 0;
    porttest::boot(
        [&] {
            init_ports();
            porttest::task("writer", 5, [&] {
                // put_s returns once its last byte is in the queue, not when that byte has left,
                // so the return time shows how long the writer was held.
                telemetry_.put_s(data.c_str());
                returnedUs = kernel_host_now_us();
            });
        },
        200000);
    ASSERT_EQ(g_arrivals.size(), data.size());
    std::string got;
    for (const Arrival &a : g_arrivals) {
        got.push_back(char(a.byte));
    }
    EXPECT_EQ(got, data);
    const double byteUs = expected_byte_ns(115200, 10) / 1000.0;
    // 400 bytes have 399 intervals between them.
    EXPECT_NEAR(double(g_arrivals.back().us - g_arrivals.front().us), 399 * byteUs, 1.0);
    // 301 bytes fit the queue and one is on the line: the writer waited for the rest.
    EXPECT_GE(double(returnedUs), (400 - 302) * byteUs);
    // With the lower bound this places the return between about 8.5 and 8.9 ms, that is 98 to 102
    // byte times of 86.8 us.
    EXPECT_LT(double(returnedUs), (400 - 298) * byteUs);
}

TEST_F(UsartTest, LineReaders) {
    int emptyCount = -1;
    // Starts non-empty, so that the later comparison with "" proves a terminator was written even
    // though no byte was read.
    char empty[8] = "x";
    int firstCount = -1, secondCount = -1, shortCount = -1;
    char first[16], second[16], shortLine[3];
    porttest::boot(
        [&] {
            init_ports();
            porttest::task("reader", 5, [&] {
                // Nothing waiting and no time to wait: nothing stored.
                emptyCount = gps_.get_line_wait(empty, sizeof empty, 0);
                // The three reads share this text: 4 bytes up to the line feed, then 2 because
                // shortLine holds 3 with its terminator, then the 4 that remain. Nothing is lost
                // between the calls.
                const char *text = "ab\r\ncdxyz\n";
                usart_board_to_unit(USART_BOARD_GPS, (const uint8_t *)text, strlen(text));
                firstCount = gps_.get_line(first, sizeof first);
                shortCount = gps_.get_line(shortLine, sizeof shortLine);
                secondCount = gps_.get_line_wait(second, sizeof second, 10);
                kernel_host_stop(KERNEL_STOP_REQUESTED);
            });
        },
        2000000);
    EXPECT_EQ(emptyCount, 0);
    EXPECT_STREQ(empty, "");
    // The line feed ends the line and stays; the carriage return is a byte like any other.
    EXPECT_EQ(firstCount, 4);
    EXPECT_STREQ(first, "ab\r\n");
    EXPECT_EQ(shortCount, 2);
    EXPECT_STREQ(shortLine, "cd");
    EXPECT_EQ(secondCount, 4);
    EXPECT_STREQ(second, "xyz\n");
}

TEST_F(UsartTest, GetLineWaitReturnsWhatCameBeforeTheTimeOut) {
    int count = -1;
    char buffer[16];
    uint64_t returnedUs = 0;
    porttest::boot(
        [&] {
            init_ports();
            porttest::at(1000,
                         [] { usart_board_to_unit(USART_BOARD_GPS, (const uint8_t *)"abc", 3); });
            porttest::task("reader", 5, [&] {
                count = gps_.get_line_wait(buffer, sizeof buffer, 4);
                returnedUs = kernel_host_now_us();
                kernel_host_stop(KERNEL_STOP_REQUESTED);
            });
        },
        2000000);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(buffer, "abc");
    // The last byte came at about 1.8 ms; four ticks later the wait ended.
    EXPECT_GT(returnedUs, 15000u);
    // A tick is 5 ms and a wait may begin partway through one, so four ticks can last a little
    // less than 20 ms. The bounds leave room for that.
    EXPECT_LT(returnedUs, 30000u);
}

TEST_F(UsartTest, FlushDiscardsWhatWasReceived) {
    char c = 0;
    int got = -1;
    porttest::boot(
        [&] {
            init_ports();
            porttest::at(1000,
                         [] { usart_board_to_unit(USART_BOARD_GPS, (const uint8_t *)"old", 3); });
            porttest::task("reader", 5, [&] {
                // Fifty milliseconds, well after "old" has arrived at about 1.8 ms. Flushing
                // earlier would leave those bytes to come in afterwards.
                vTaskDelay(10);
                gps_.flush();
                usart_board_to_unit(USART_BOARD_GPS, (const uint8_t *)"n", 1);
                // Had the flush left anything, this would return 'o' at once instead of waiting
                // for the new byte.
                got = gps_.get_c_wait(&c, 10);
                kernel_host_stop(KERNEL_STOP_REQUESTED);
            });
        },
        2000000);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(c, 'n');
}

TEST_F(UsartTest, PortsWithoutADeviceLeaveTheRecordAsItWas) {
    for (uart_id_t port : {UART_WIRELESS, UART_AUX}) {
        Serial record;
        // A non-zero fill makes even a plain clearing of the record show up in the comparison.
        memset(&record, 0xAB, sizeof record);
        Serial before = record;
        EXPECT_EQ(usart_init_serial(&record, port), 0);
        EXPECT_EQ(memcmp(&record, &before, sizeof record), 0);
    }
    Serial a, b;
    EXPECT_EQ(usart_init_serial(&a, UART_GPS), 1);
    EXPECT_EQ(usart_init_serial(&b, UART_TELEMETRY), 1);
    // put_c is a function pointer without a port argument, so each record needs its own function
    // to reach its own line.
    EXPECT_NE(a.put_c, b.put_c);
}

std::vector<std::string> g_mirrored;
// Copies the text into a string, so the list does not depend on the caller's buffer.
void mirror(const char *text) {
    g_mirrored.push_back(text);
}

TEST_F(UsartTest, AtTraceLevelEverySentByteIsLoggedAtDebug) {
    g_mirrored.clear();
    printk_set_mirror(mirror);
    porttest::boot(
        [&] {
            init_ports();
            porttest::task("writer", 5, [&] {
                // 'A' goes out before the level is raised and 'B' at DEBUG. Neither may be logged,
                // which shows that the level must be TRACE although the entry itself is a debug
                // one.
                telemetry_.put_c('A');
                set_log_level(TRACE);
                telemetry_.put_c('Z');
                set_log_level(DEBUG);
                telemetry_.put_c('B');
            });
        },
        100000);
    // Exactly one entry also means that start-up printed nothing to the mirror.
    ASSERT_EQ(g_mirrored.size(), 1u);
    EXPECT_EQ(g_mirrored[0], "Z");
    EXPECT_EQ(g_arrivals.size(), 3u);
}

}  // namespace
