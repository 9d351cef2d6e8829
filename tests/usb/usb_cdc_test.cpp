// The USB virtual serial port against the host stand-in: enumeration, the
// standard and class requests, the port's opening and closing, flow control
// both ways, and the stdio endpoint's deterministic bridging.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "usb_board.h"
#include "usb_cdc.h"
#include "usb_descriptors.h"
#include "usb_test_support.h"

namespace {

// Unit time is counted in microseconds, so these are the factors for milliseconds and seconds.
constexpr uint64_t kMs = 1000;
constexpr uint64_t kSecond = 1000000;

class UsbCdcTest : public ::testing::Test {
  protected:
    void TearDown() override {
        usb_board_set_stop_at_eof(true);
        usb_board_use_test_endpoint(false);
        // The rate is in the first four bytes, lowest first: 0x0001C200 is 115200. The rest mean 1
        // stop bit, no parity and 8 data bits.
        const uint8_t standard[7] = {0x00, 0xC2, 0x01, 0x00, 0, 0, 8};
        usb_board_host_set_line_coding(standard);
        porttest::reset();
    }

    // Starts the device as the USB message task does, before the scheduler.
    static void start_device() { ASSERT_EQ(USB_CDC_device_init(), 1); }
};

TEST_F(UsbCdcTest, TheStandInEnumeratesTheDevice) {
    // The argument says whether the host opens the port once it has enumerated the device. With
    // false the device becomes ready but the port stays closed.
    usb_board_use_test_endpoint(false);
    int initialized = -1;
    porttest::boot(
        [&] {
            start_device();
            // Read before the scheduler starts, so it shows that initialization does not wait for
            // a host.
            initialized = USB_CDC_is_initialized();
        },
        kSecond);
    const UsbHostView &v = usb_board_host_view();
    EXPECT_EQ(initialized, 1);
    ASSERT_TRUE(v.enumerated);
    EXPECT_FALSE(v.failed);
    EXPECT_EQ(v.address, USB_BOARD_DEVICE_ADDRESS);
    // The sizes are asserted, not just expected, because the lines below index into the vectors.
    ASSERT_EQ(v.deviceDescriptor.size(), 18u);
    EXPECT_EQ(v.deviceDescriptor[4], 0x02);  // communications class
    EXPECT_EQ(v.deviceDescriptor[7], 8);     // control packets of 8 bytes
    // Two-byte descriptor fields come low byte first.
    EXPECT_EQ(v.deviceDescriptor[8] | (v.deviceDescriptor[9] << 8), int(USB_VENDOR_ID));
    EXPECT_EQ(v.deviceDescriptor[10] | (v.deviceDescriptor[11] << 8), int(USB_PRODUCT_ID));
    EXPECT_EQ(v.deviceDescriptor[16], 0);  // no serial number string
    ASSERT_EQ(v.configuration.size(), 67u);
    EXPECT_EQ(v.configuration[7], 0x80);  // bus powered
    EXPECT_EQ(v.configuration[8], 50);    // 100 mA
    ASSERT_GE(v.strings.size(), 5u);
    // The index is the string descriptor's number, the same one a request carries: the
    // manufacturer request below asks for number 1.
    EXPECT_EQ(v.strings[1], "Ferncastle Labs");
    EXPECT_EQ(v.strings[2], "Trackwright/Pro");
    EXPECT_EQ(v.strings[3], "Configuration Name");
    EXPECT_EQ(v.strings[4], "Interface Name");
    for (const UsbHostRequestResult &r : v.results) {
        EXPECT_FALSE(r.stalled || r.timedOut) << "request " << int(r.setup[1]);
    }
    // Being ready and being open are separate: the state comes from enumeration, the control lines
    // from a program on the host.
    EXPECT_EQ(USB_CDC_state(), USB_CDC_STATE_READY);
    // Nobody opened the port.
    EXPECT_FALSE(v.portOpen);
    EXPECT_EQ(USB_CDC_control_line_state(), 0);
}

TEST_F(UsbCdcTest, TheEndpointsAreTheOnesTheHostExpects) {
    // 0x83 interrupt 8 bytes every 255 ms; 0x01 and 0x82 bulk 64 bytes.
    const uint8_t *c = usb_configuration_descriptor;
    std::vector<std::vector<int>> endpoints;
    // Each descriptor starts with its own length, so adding c[i] steps to the next one whatever
    // its type.
    for (size_t i = 0; i < USB_CONFIGURATION_DESCRIPTOR_SIZE; i += c[i]) {
        // A length of 0 would keep i in place and the loop would not end.
        ASSERT_GT(c[i], 0);
        if (c[i + 1] == 5) {
            // Address, transfer type, packet size with its low byte first, and polling interval.
            // Bit 7 of the address marks the direction to the host, so 0x82 sends and 0x01
            // receives.
            endpoints.push_back({c[i + 2], c[i + 3], c[i + 4] | (c[i + 5] << 8), c[i + 6]});
        }
    }
    std::vector<std::vector<int>> expected = {
        {0x83, 3, 8, 255}, {0x01, 2, 64, 0}, {0x82, 2, 64, 0}};
    EXPECT_EQ(endpoints, expected);
    EXPECT_EQ(c[2] | (c[3] << 8), USB_CONFIGURATION_DESCRIPTOR_SIZE);
}

TEST_F(UsbCdcTest, OpeningThePortSetsLineCodingAndControlLineStateAndClosingClearsIt) {
    const uint8_t coding[7] = {0x80, 0x25, 0x00, 0x00, 2, 2, 7};  // 9600, 2 stop, odd, 7 bits
    // Set before the run, because the host sends it when it opens the port during that run.
    usb_board_host_set_line_coding(coding);
    usb_board_use_test_endpoint(true);
    // Both start at values that differ from the expected 3 and 0, so a callback that did not run
    // makes the test fail.
    uint16_t openState = 0, closedState = 0xFFFF;
    std::vector<uint8_t> stored;
    porttest::boot(
        [&] {
            start_device();
            porttest::at(kSecond, [&] {
                openState = USB_CDC_control_line_state();
                const uint8_t *lc = USB_CDC_line_coding();
                // The bytes are copied at this moment, since the pointer leads to the device's own
                // record, which later requests can change.
                stored.assign(lc, lc + 7);
                usb_board_test_open(false);
            });
            // Half a second later, so that the host's request for closing has had time to reach
            // the device.
            porttest::at(kSecond + 500 * kMs, [&] { closedState = USB_CDC_control_line_state(); });
        },
        2 * kSecond);
    const std::vector<uint8_t> expected(coding, coding + 7);
    // Bit 0 says a terminal is present and bit 1 asks to send; an opened port has both set.
    EXPECT_EQ(openState, 3);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(usb_board_host_view().lineCoding, expected);
    EXPECT_EQ(closedState, 0);
    EXPECT_FALSE(usb_board_host_view().portOpen);
}

// setup holds the eight bytes of a control request: type, request, then value, index and length,
// each low byte first. out is what the host sends after it, in is the reply expected back, which
// is empty for a stalled request.
struct RequestCase {
    const char *what;
    std::vector<uint8_t> setup;
    std::vector<uint8_t> out;
    bool stalled;
    std::vector<uint8_t> in;
};

TEST_F(UsbCdcTest, StandardAndClassRequests) {
    const std::vector<uint8_t> coding = {0x00, 0x4B, 0x00, 0x00, 0, 0, 8};  // 19200 8N1
    // Length and type of a string descriptor: 2 header bytes plus 15 characters of 2 bytes each
    // are 32. The second byte of each character is 0 because the text is plain ASCII.
    std::vector<uint8_t> manufacturer = {32, 3};
    for (char ch : std::string("Ferncastle Labs")) {
        manufacturer.push_back(uint8_t(ch));
        manufacturer.push_back(0);
    }
    // The order matters near the end: "get line coding" must read back what "set line coding"
    // stored, and the final request sets the control line state checked after the loop.
    const std::vector<RequestCase> cases = {
        {"device status", {0x80, 0, 0, 0, 0, 0, 2, 0}, {}, false, {0, 0}},
        {"interface status", {0x81, 0, 0, 0, 0, 0, 2, 0}, {}, false, {0, 0}},
        {"endpoint status", {0x82, 0, 0, 0, 0x81, 0, 2, 0}, {}, true, {}},
        {"configuration", {0x80, 8, 0, 0, 0, 0, 1, 0}, {}, false, {1}},
        {"configuration header",
         {0x80, 6, 0, 2, 0, 0, 9, 0},
         {},
         false,
         std::vector<uint8_t>(usb_configuration_descriptor, usb_configuration_descriptor + 9)},
        // 32 bytes, four full packets, then the closing empty one.
        {"manufacturer", {0x80, 6, 1, 3, 0x09, 0x04, 255, 0}, {}, false, manufacturer},
        {"string 5", {0x80, 6, 5, 3, 0x09, 0x04, 255, 0}, {}, true, {}},
        {"device qualifier", {0x80, 6, 0, 6, 0, 0, 10, 0}, {}, true, {}},
        {"set feature", {0x00, 3, 1, 0, 0, 0, 0, 0}, {}, false, {}},
        {"vendor request", {0x40, 1, 0, 0, 0, 0, 0, 0}, {}, true, {}},
        {"too much data", {0x21, 0x20, 0, 0, 0, 0, 200, 0}, std::vector<uint8_t>(200, 1), true, {}},
        {"set line coding", {0x21, 0x20, 0, 0, 0, 0, 7, 0}, coding, false, {}},
        {"get line coding", {0xA1, 0x21, 0, 0, 0, 0, 7, 0}, {}, false, coding},
        {"set control line state", {0x21, 0x22, 1, 0, 0, 0, 0, 0}, {}, false, {}},
    };
    usb_board_use_test_endpoint(false);
    for (const RequestCase &rc : cases) {
        usb_board_host_request(rc.setup.data(), rc.out.data(), rc.out.size());
    }
    porttest::boot([&] { start_device(); }, 2 * kSecond);
    const UsbHostView &v = usb_board_host_view();
    ASSERT_TRUE(v.enumerated);
    ASSERT_GE(v.results.size(), cases.size());
    // The results begin with the host's own enumeration requests, so the cases are counted from
    // the end: 24 results and 14 cases would put the first case at index 10.
    const size_t first = v.results.size() - cases.size();
    for (size_t i = 0; i < cases.size(); i++) {
        const UsbHostRequestResult &r = v.results[first + i];
        EXPECT_EQ(memcmp(r.setup, cases[i].setup.data(), 8), 0) << cases[i].what;
        EXPECT_FALSE(r.timedOut) << cases[i].what;
        EXPECT_EQ(r.stalled, cases[i].stalled) << cases[i].what;
        EXPECT_EQ(r.data, cases[i].in) << cases[i].what;
    }
    // Reading descriptors after configuration leaves the port ready.
    EXPECT_EQ(USB_CDC_state(), USB_CDC_STATE_READY);
    // The last case sent the value 1, so just the terminal-present bit is set, although the host
    // itself did not open the port.
    EXPECT_EQ(USB_CDC_control_line_state(), 1);
}

TEST_F(UsbCdcTest, NothingMovesBeforeThePortOpensAndAWriterWaitsAt101Bytes) {
    usb_board_use_test_endpoint(false);
    std::string text;
    for (int i = 0; i < 150; i++) {
        text.push_back(char('A' + i % 26));
    }
    int written = 0;
    int writtenWhileClosed = -1;
    std::string outputWhileClosed = "?";
    porttest::boot(
        [&] {
            start_device();
            porttest::task("writer", 4, [&] {
                for (char ch : text) {
                    USB_CDC_SendByte(ch);
                    // Counted after SendByte returns, so a byte whose sender is still waiting for
                    // room is not included. With the port closed, the count therefore stops at the
                    // queue's length.
                    written++;
                }
            });
            porttest::at(kSecond, [&] {
                writtenWhileClosed = written;
                outputWhileClosed = usb_board_test_take_output();
                // Opening the port starts the queue draining, which lets the blocked writer finish
                // its remaining 49 bytes.
                usb_board_test_open(true);
            });
        },
        2 * kSecond);
    EXPECT_EQ(writtenWhileClosed, USB_CDC_TX_QUEUE_LENGTH);
    EXPECT_EQ(outputWhileClosed, "");
    EXPECT_EQ(written, 150);
    EXPECT_EQ(usb_board_test_take_output(), text);
}

TEST_F(UsbCdcTest, AFullReceiveQueueHoldsTheHostOffWithoutLosingData) {
    usb_board_use_test_endpoint(true);
    std::string sent;
    for (int i = 0; i < 300; i++) {
        sent.push_back(char('a' + i % 26));
    }
    std::string got;
    uint64_t deliveredWhileFull = 0;
    porttest::boot(
        [&] {
            start_device();
            porttest::at(500 * kMs, [&] { usb_board_host_write(sent.data(), sent.size()); });
            // A snapshot at 1.4 s, when the host has had 900 ms to send and the reader is still
            // asleep until 1.5 s.
            porttest::at(1400 * kMs,
                         [&] { deliveredWhileFull = usb_board_host_view().bytesToUnit; });
            porttest::task("reader", 5, [&] {
                vTaskDelay(300);  // 1.5 s without reading
                char c;
                // The wait of 200 ticks is one second. If bytes were lost, the loop would end
                // there and the comparison would fail, instead of the task waiting on.
                while (got.size() < sent.size() && USB_CDC_ReceiveByteDelay(&c, 200)) {
                    got.push_back(c);
                }
                kernel_host_stop(KERNEL_STOP_REQUESTED);
            });
        },
        10 * kSecond);
    // One packet in the queue (a second does not fit), one in each bank.
    EXPECT_EQ(deliveredWhileFull, 3u * 64u);
    EXPECT_EQ(got, sent);
}

TEST_F(UsbCdcTest, ClosingThePortStopsDataAndKeepsTheQueue) {
    usb_board_use_test_endpoint(true);
    std::string beforeClose, whileClosed = "?";
    porttest::boot(
        [&] {
            start_device();
            porttest::task("writer", 4, [&] {
                vTaskDelay(100);  // 0.5 s: enumerated and open
                for (char ch : std::string("before")) {
                    USB_CDC_SendByte(ch);
                }
                // Another half second takes the writer to about 1 s, between the closing at 0.8 s
                // and the opening at 2 s. Its five bytes fit the queue, so it does not block.
                vTaskDelay(100);
                for (char ch : std::string("after")) {
                    USB_CDC_SendByte(ch);
                }
            });
            porttest::at(800 * kMs, [&] {
                // Taking the output also empties it, so each later take shows just what has come
                // since.
                beforeClose = usb_board_test_take_output();
                usb_board_test_open(false);
            });
            porttest::at(2 * kSecond, [&] {
                whileClosed = usb_board_test_take_output();
                usb_board_test_open(true);
            });
        },
        3 * kSecond);
    EXPECT_EQ(beforeClose, "before");
    EXPECT_EQ(whileClosed, "");
    EXPECT_EQ(usb_board_test_take_output(), "after");
}

TEST_F(UsbCdcTest, ABusResetStopsDataUntilThePortIsOpenAgainAndKeepsTheQueue) {
    usb_board_use_test_endpoint(true);
    int stateAfterReset = -1;
    int lineStateAfterReset = -1;
    std::string beforeReset, afterReset = "?";
    porttest::boot(
        [&] {
            start_device();
            porttest::at(500 * kMs, [&] {
                beforeReset = usb_board_test_take_output();
                // The reset at 500 ms, the writing at 505 ms and the check at 510 ms follow in
                // this order, so the bytes are queued while the device is reset but not yet
                // enumerated again.
                usb_board_host_bus_reset();
            });
            porttest::task("writer", 4, [&] {
                vTaskDelay(101);  // 505 ms: the bus has been reset
                for (char ch : std::string("kept")) {
                    USB_CDC_SendByte(ch);
                }
            });
            porttest::at(510 * kMs, [&] {
                stateAfterReset = USB_CDC_state();
                lineStateAfterReset = USB_CDC_control_line_state();
                afterReset = usb_board_test_take_output();
            });
        },
        2 * kSecond);
    EXPECT_EQ(beforeReset, "");
    EXPECT_EQ(stateAfterReset, USB_CDC_STATE_JUST_RESET);
    EXPECT_EQ(lineStateAfterReset, 0);
    EXPECT_EQ(afterReset, "");
    // Enumerated and opened again: what waited in the queue goes out.
    EXPECT_TRUE(usb_board_host_view().enumerated);
    // The host opens the port again by itself after the new enumeration, because the test endpoint
    // was set with true.
    EXPECT_EQ(USB_CDC_control_line_state(), 3);
    EXPECT_EQ(usb_board_test_take_output(), "kept");
}

// ---- stdio ----

// Echoes what arrives in capitals and notes the unit time of each line end.
struct Echo {
    std::vector<uint64_t> lineTimes;
    void start() {
        // The task keeps a pointer to this Echo, so the object must live until the run has
        // stopped.
        porttest::task("echo", 6, [this] {
            for (;;) {
                char c;
                // A return of 0 means that c was not set, so the loop waits again instead of
                // echoing it.
                if (!USB_CDC_ReceiveByteDelay(&c, portMAX_DELAY)) {
                    continue;
                }
                if (c >= 'a' && c <= 'z') {
                    // 'h' becomes 'H' by its distance from 'a'. Spaces and carriage returns pass
                    // unchanged.
                    c = char(c - 'a' + 'A');
                }
                USB_CDC_SendByte(c);
                if (c == '\r') {
                    // Noted after SendByte, so the time includes any wait for room in the send
                    // queue.
                    lineTimes.push_back(kernel_host_now_us());
                }
            }
        });
    }
};

// What one run leaves behind, copied out so that two runs can be compared after the kernel has
// been reset.
struct StdioRun {
    int reason;
    uint64_t endUs;
    std::vector<uint64_t> lineTimes;
    std::string output;
};

// Runs the echo over a pipe pair; `feed` writes the input end and closes it.
StdioRun run_stdio(const std::function<void(int)> &feed, uint64_t forUs) {
    // The unit reads in[0] and writes out[1], and the test holds the other two ends. The output is
    // collected after the run, so it has to fit in the pipe's buffer.
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    usb_board_use_stdio_fds(in[0], out[1]);
    // A real thread feeds the input while the unit runs, so feed may sleep between writes. It must
    // close its descriptor, or the unit sees no end of input.
    std::thread writer([&] { feed(in[1]); });
    Echo echo;
    StdioRun run;
    run.reason = porttest::boot(
        [&] {
            EXPECT_EQ(USB_CDC_device_init(), 1);
            echo.start();
        },
        forUs);
    run.endUs = kernel_host_now_us();
    // Joined before in[0] is closed: writing to a pipe that has no reader left would raise
    // SIGPIPE.
    writer.join();
    // The read loop ends when read returns 0, which happens once no write end is open. With this
    // one still open it would block.
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, size_t(n));
    }
    close(out[0]);
    close(in[0]);
    usb_board_use_test_endpoint(false);
    run.lineTimes = echo.lineTimes;
    porttest::reset();
    return run;
}

const char kInput[] = "hello\rsecond line\rthird\r";

TEST_F(UsbCdcTest, StdioBridgesBothWaysAndStopsAtTheEndOfInput) {
    StdioRun run = run_stdio(
        [](int fd) {
            EXPECT_EQ(write(fd, kInput, strlen(kInput)), ssize_t(strlen(kInput)));
            close(fd);
        },
        60 * kSecond);
    EXPECT_EQ(run.reason, KERNEL_STOP_REQUESTED);
    EXPECT_EQ(run.output, "HELLO\rSECOND LINE\rTHIRD\r");
    EXPECT_EQ(run.lineTimes.size(), 3u);
    // The time limit would also give KERNEL_STOP_REQUESTED, so the early end, far below 60 s, is
    // what shows that the end of input stopped the run.
    EXPECT_LT(run.endUs, 2 * kSecond);
}

TEST_F(UsbCdcTest, StdioInputGivesTheSameRunHoweverItIsChunked) {
    StdioRun whole = run_stdio(
        [](int fd) {
            EXPECT_EQ(write(fd, kInput, strlen(kInput)), ssize_t(strlen(kInput)));
            close(fd);
        },
        60 * kSecond);
    StdioRun trickled = run_stdio(
        [](int fd) {
            for (size_t i = 0; i < strlen(kInput); i += 3) {
                // The 24 bytes go out as eight chunks of 3. The minimum keeps the last chunk
                // within the text if its length is no multiple of 3.
                size_t n = std::min<size_t>(3, strlen(kInput) - i);
                EXPECT_EQ(write(fd, kInput + i, n), ssize_t(n));
                // This sleep is in the computer's time. It must not show in unit time, which is
                // why the times below are compared exactly.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            close(fd);
        },
        60 * kSecond);
    EXPECT_EQ(whole.output, trickled.output);
    EXPECT_EQ(whole.lineTimes, trickled.lineTimes);
    EXPECT_EQ(whole.endUs, trickled.endUs);
}

TEST_F(UsbCdcTest, StdioRunsOnAfterTheEndOfInputWhenTold) {
    // Must be set before the run; TearDown turns it back on for the tests that expect to stop at
    // the end of input.
    usb_board_set_stop_at_eof(false);
    StdioRun run = run_stdio(
        [](int fd) {
            EXPECT_EQ(write(fd, "x\r", 2), 2);
            close(fd);
        },
        3 * kSecond);
    EXPECT_EQ(run.reason, KERNEL_STOP_REQUESTED);
    // The input closes almost at once, so an end at exactly the limit shows that the unit ran on
    // without it.
    EXPECT_EQ(run.endUs, 3 * kSecond);
    EXPECT_EQ(run.output, "X\r");
}

}  // namespace
