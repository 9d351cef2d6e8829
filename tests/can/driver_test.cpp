// The CAN interface, the MCP2515 driver and OBD-II requests on the host kernel,
// with the controller model on the board's SPI bus and the simulated bus around
// it.
#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "CAN.h"
#include "OBD2.h"
#include "can_board.h"
#include "kernel.h"
#include "kernel_test.h"
#include "loggerConfig.h"
#include "printk.h"
#include "spi_board.h"
#include "taskUtil.h"

namespace {

// Log text since the last clear. The tests look for whole messages in it after a run, so it has to
// outlive the kernel run that fills it.
std::string g_log;
// Appends rather than replaces, so a message the code prints in several pieces still stands in
// g_log as one searchable string.
void capture(const char *text) {
    g_log += text;
}

// Answers every OBD-II request with the next scripted frames, 1 ms later and
// 10 ms apart (the driver takes one frame every 5 ms at most).
class Responder : public CanNode {
  public:
    // One entry for each expected request, in the order the requests will come. An entry with
    // several frames is a burst, which lets a test put wrong replies ahead of the right one.
    std::vector<std::vector<CanFrame>> script;
    size_t next = 0;
    std::vector<CanFrame> out;
    // Follows the bus, so the responder can talk to whatever rate the bus has at that moment.
    uint32_t bit_rate() const override { return can_board_bus()->bit_rate(); }
    // Hands out a copy and leaves the frame queued. It is removed in frame_sent, so a frame that
    // has not gone out yet is offered again.
    bool pending_frame(CanFrame *f) override {
        if (out.empty()) {
            return false;
        }
        *f = out.front();
        return true;
    }
    void frame_sent(uint64_t) override { out.erase(out.begin()); }
    // Uses up one script entry per frame with id 0x7DF. Other traffic does not move the script on,
    // and once it is used up further requests get no answer, which the driver sees as a timeout.
    void frame_received(const CanFrame &f, uint64_t at) override {
        if (f.id != 0x7DF || next >= script.size()) {
            return;
        }
        const std::vector<CanFrame> &frames = script[next++];
        for (size_t k = 0; k < frames.size(); ++k) {
            const CanFrame f = frames[k];
            // The times are in microseconds: frame 0 goes out at + 1000, frame 4 at + 41000. The
            // callback runs after this function has returned, so it holds its own copy of the
            // frame; it also holds this, so the responder must live until the clock has run it.
            can_board_bus()->clock()->at(at + 1000 + 10000 * k, [this, f]() {
                out.push_back(f);
                // The frame is queued before the bus is asked, so that pending_frame has something
                // to give when the bus turns to this node.
                can_board_bus()->request(this);
            });
        }
    }
};

// The DLC follows the size of the data and is not capped, while the copy stops at 8 bytes. A test
// that wants a DLC above 8 with full data sets dlc afterwards.
CanFrame frame(uint32_t id, std::vector<uint8_t> data, bool extended = false) {
    CanFrame f;
    f.id = id;
    f.extended = extended;
    f.dlc = (uint8_t)data.size();
    for (size_t i = 0; i < data.size() && i < 8; ++i) {
        f.data[i] = data[i];
    }
    return f;
}

// The board, the log level and the log are shared by the whole process, so each test starts by
// resetting them. Tests pass their work to run(): the body runs as a kernel task, and the checks
// after run() look at what the models and the log hold once the kernel has stopped.
class CanDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log.clear();
        printk_set_mirror(capture);
        set_log_level(INFO);
        can_board_reset();
        spi_board_reset();
    }
    void TearDown() override {
        printk_set_mirror(nullptr);
        // The responder goes away with the fixture but the bus stays, so it must be taken off here
        // or the bus would be left with a dangling pointer.
        can_board_bus()->detach(&responder);
    }
    // Runs `body` in a task with the bus armed; `setup` first, before boot.
    void run(std::function<void()> body, std::function<void()> setup = nullptr,
             uint64_t maxUs = 20000000) {
        KernelHostConfig config;
        config.runForUs = maxUs;
        // A failing ASSERT here leaves run() but not the test that called it, so the checks after
        // the call are still made. The same goes for an ASSERT inside a body: it ends that lambda
        // alone.
        ASSERT_EQ(1, kernel_test_run_config(config, body, 5, [setup]() {
                      if (setup) {
                          setup();
                      }
                      // Comes after setup, so the source, bit rate or ECU settings a test picks
                      // are in place when the bus is armed.
                      can_board_arm(0);
                  }));
    }
    std::vector<CanFrame> frames_seen;
    Responder responder;
};

}  // namespace

// Only CNF1 changes with the rate: the bit rate is 500000 / (CNF1 + 1), so 4 gives 100000. CNF2
// and CNF3 stay the same and keep a bit at 16 time quanta (1 + 1 + 7 + 7). A rate the driver does
// not know, here 1000000, still succeeds, with the 500K timing and a warning.
TEST_F(CanDriver, InitSetsTheBitTimingForEachRate) {
    struct Case {
        uint32_t baud;
        uint8_t cnf1;
        bool warns;
    } cases[] = {{500000, 0, false}, {250000, 1, false}, {125000, 3, false},
                 {100000, 4, false}, {1000000, 0, true}};
    for (const Case &c : cases) {
        // Without this, the success message of an earlier rate would satisfy the check for a later
        // one.
        g_log.clear();
        run([&]() { EXPECT_EQ(1, CAN_init_port(0, c.baud)); });
        mcp2515::Chip *chip = can_board_chip();
        EXPECT_EQ(c.cnf1, chip->reg(mcp2515::CNF1)) << c.baud;
        EXPECT_EQ(0xB0, chip->reg(mcp2515::CNF2));
        EXPECT_EQ(0x06, chip->reg(mcp2515::CNF3));
        EXPECT_EQ(mcp2515::MODE_NORMAL, chip->mode());
        EXPECT_EQ(0x03, chip->reg(mcp2515::CANCTRL));
        // Compares two truth values, so it also fails if a supported rate logs the warning.
        EXPECT_EQ(c.warns, g_log.find("CAN: unknown baud. defaulting to 500K: 1000000\r\n") !=
                               std::string::npos);
        EXPECT_NE(std::string::npos, g_log.find("CAN init win\r\n"));
        // The MCP2515 takes the rise of its chip select as the end of a command, so the select has
        // to stay low across all the bytes of one.
        EXPECT_EQ(1, spi_board_cs_settings(1).holdCs);
        EXPECT_EQ(48u, spi_board_cs_settings(1).clockDivider);
    }
}

TEST_F(CanDriver, InitFailsWhenTheControllerDoesNotAnswer) {
    run([]() {
        // With no device attached, reads give 0xFF. The mode is the top three bits of the status
        // register, so the driver logs 0xFF >> 5 = 7.
        spi_board_attach(1, nullptr);
        EXPECT_EQ(0, CAN_init_port(0, 500000));
    });
    EXPECT_NE(std::string::npos, g_log.find("CAN controller reset fail. mode=7\r\n"));
    EXPECT_NE(std::string::npos, g_log.find("CAN init fail\r\n"));
}

TEST_F(CanDriver, FiltersAndMasksAreWrittenForIdsZeroToFive) {
    run([]() {
        ASSERT_EQ(1, CAN_init_port(0, 500000));
        // An id past 5 is refused, and the loop below proves that the refusal wrote nothing.
        EXPECT_EQ(0, CAN_set_filter(0, 6, 0, 0x7E8, 0x7FF));
        mcp2515::Chip *chip = can_board_chip();
        for (uint8_t a = 0; a < 0x28; ++a) {
            // Addresses ending in 0xE and 0xF are masked out, because the chip mirrors its status
            // and control registers there in each row. CANCTRL is 0x03 after init and would fail
            // the check for zero.
            EXPECT_EQ(0, chip->reg(a) & ((a & 0x0F) >= 0x0E ? 0 : 0xFF)) << int(a);
        }
        EXPECT_EQ(1, CAN_set_filter(0, 1, 0, 0x7E8, 0x7F0));
        // A standard id is split over two registers: the upper eight bits in the first, the lower
        // three at the top of the second. So 0x7E8 gives 0xFD and 0x00, and the mask 0x7F0 gives
        // 0xFE in its first.
        EXPECT_EQ(0x7F0 >> 3, chip->reg(mcp2515::RXM1SIDH));
        EXPECT_EQ(0x7E8 >> 3, chip->reg(mcp2515::RXF1SIDH));
        EXPECT_EQ((0x7E8 & 7) << 5, chip->reg(mcp2515::RXF1SIDH + 1));
        EXPECT_EQ(1, CAN_set_filter(0, 5, 1, 0x18DAF110, 0x1FFFFFFF));
        // The 29 bits of 0x18DAF110 spread over four registers. Bits 28 to 21 are 0xC6. The second
        // holds bits 20 to 18 (110) at the top, the extended flag 0x08 and bits 17 and 16 (10),
        // together 0xCA. The last two are the low bytes, 0xF1 and 0x10.
        EXPECT_EQ(0xC6, chip->reg(mcp2515::RXF5SIDH));
        EXPECT_EQ(0xCA, chip->reg(mcp2515::RXF5SIDH + 1));
        EXPECT_EQ(0xF1, chip->reg(mcp2515::RXF5SIDH + 2));
        EXPECT_EQ(0x10, chip->reg(mcp2515::RXF5SIDH + 3));
        EXPECT_EQ(0, chip->reg(mcp2515::RXM0SIDH)) << "mask 0 untouched";
        EXPECT_EQ(mcp2515::MODE_NORMAL, chip->mode());
    });
}

TEST_F(CanDriver, FramesTheFiltersDropNeverReachTheDriver) {
    // An array and not a pointer to a literal, since mkstemp writes the real name over the X
    // characters.
    char path[] = "/tmp/twp-can-replay-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    // From 300 ms on: after the controller has started and has its filters.
    fputs("(1000.000000) can0 123#11\n"
          "(1000.300000) can0 7E8#0341055A\n"
          "(1000.310000) can0 18DAF110#22\n"
          "(1000.320000) can0 7E0#01\n"
          "(1000.800000) can0 7E8#03410D42\n",
          f);
    fclose(f);
    std::vector<std::pair<uint32_t, uint32_t>> got;  // id, ms
    run(
        [&]() {
            ASSERT_EQ(1, CAN_init_port(0, 500000));
            // Filter 0 takes 0x7E8 only; filter 1 the same (mask 0 covers both).
            ASSERT_EQ(1, CAN_set_filter(0, 0, 0, 0x7E8, 0x7FF));
            ASSERT_EQ(1, CAN_set_filter(0, 1, 0, 0x7E8, 0x7FF));
            const uint32_t start = getCurrentTicks();
            CAN_msg msg;
            // Listens for 1000 ms, past the log's last frame at 800 ms. The 100 ms receive timeout
            // brings the loop back to its own time check when the bus is quiet.
            while (!isTimeoutMs(start, 1000)) {
                if (CAN_rx_msg(0, &msg, 100)) {
                    got.push_back({msg.addressValue, ticksToMs(getCurrentTicks())});
                }
            }
        },
        [&]() {
            std::string error;
            ASSERT_TRUE(can_board_set_source(path, &error)) << error;
        });
    // Removed only after run(), because the setup inside it opens the file by name.
    unlink(path);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(0x7E8u, got[0].first);
    EXPECT_EQ(0x7E8u, got[1].first);
    // Replayed at the log's pace: the second 0x7E8 half a second after the first.
    EXPECT_NEAR(490.0, (double)(got[1].second - got[0].second), 10.0);
    // The other three frames of the log. 0x7E0 is the close one: it differs from 0x7E8 in a single
    // bit, which the full mask 0x7FF still compares.
    EXPECT_EQ(3u, can_board_chip()->frames_filtered());
}

TEST_F(CanDriver, SendAndReceiveFrames) {
    run([&]() {
        ASSERT_EQ(1, CAN_init_port(0, 500000));
        // The fields are the extended flag, the address, the data length and the data.
        CAN_msg msg = {0, 0x123, 2, {0xAB, 0xCD}};
        EXPECT_EQ(0, CAN_tx_msg(0, &msg, 0)) << "a timeout of 0 never sends";
        EXPECT_NE(std::string::npos, g_log.find("CAN: TX timeout\r\n"));
        // The driver has to withdraw the request when it gives up. Left pending, the frame could
        // still go out later, after the caller was told it had failed.
        EXPECT_EQ(0, can_board_chip()->reg(mcp2515::TXB0CTRL) & mcp2515::TXREQ);
        EXPECT_EQ(1, CAN_tx_msg(0, &msg, 100));
        CAN_msg ext = {1, 0x18DAF110, 1, {0x22}};
        EXPECT_EQ(1, CAN_tx_msg(0, &ext, 100));

        CanFrame twelve = frame(0x7E8, {1, 2, 3, 4, 5, 6, 7, 8});
        // CAN allows a DLC of 9 to 15 on a frame that still carries 8 bytes. The driver must
        // report 8, or a caller trusting dataLength would read past the data.
        twelve.dlc = 12;
        can_board_send(twelve);
        CAN_msg in = {};
        ASSERT_EQ(1, CAN_rx_msg(0, &in, 100));
        EXPECT_EQ(0, in.isExtendedAddress);
        EXPECT_EQ(0x7E8u, in.addressValue);
        EXPECT_EQ(8, in.dataLength);
        EXPECT_EQ(8, in.data[7]);
        // Reading the frame has to free the buffer, otherwise the next receive would find the same
        // frame again.
        EXPECT_EQ(0, can_board_chip()->reg(mcp2515::CANINTF) & mcp2515::RX0IF);
        const uint32_t start = getCurrentTicks();
        EXPECT_EQ(0, CAN_rx_msg(0, &in, 50));
        // 50 ms at 5 ms a tick: the wait lasts its full timeout and no longer.
        EXPECT_EQ(10u, getCurrentTicks() - start);
    });
    // The two frames sent and the one received; the send that timed out never reached the bus.
    EXPECT_EQ(3u, can_board_bus()->frames());
}

TEST_F(CanDriver, FramesAreLoggedAtTrace) {
    run([&]() {
        ASSERT_EQ(1, CAN_init_port(0, 500000));
        set_log_level(TRACE);
        // 2015 is 0x7DF, the OBD-II request address. The log prints the address and the data in
        // decimal, hence 12 and not 0x0C below.
        CAN_msg msg = {0, 2015, 3, {2, 1, 12}};
        EXPECT_EQ(1, CAN_tx_msg(0, &msg, 100));
        set_log_level(INFO);
    });
    EXPECT_NE(std::string::npos,
              g_log.find("2015=address;3=dataLen;0=isExtended;data=2 1 12 \r\nCAN: TX\r\n"
                         "Err flags: 0\r\nReg flags: 0\r\n"))
        << g_log;
}

TEST_F(CanDriver, ObdRepliesConvertAsTheServiceDefines) {
    // A reply is the count of bytes that follow, 0x41 for an answer to service 1, the PID and its
    // data. For 0x0C the data is 0x1AF8 = 6904, and a quarter of it is 1726. For 0x05 it is 90 -
    // 40 = 50, for 0x0E 16 / 2 - 64 = -56, and for 0x10 300 / 100 = 3. Several results are
    // negative, so the conversion has to be signed.
    struct Case {
        uint8_t pid;
        std::vector<uint8_t> reply;
        int value;
    } cases[] = {
        {0x0C, {0x04, 0x41, 0x0C, 0x1A, 0xF8}, 1726}, {0x05, {0x03, 0x41, 0x05, 0x5A}, 50},
        {0x0E, {0x03, 0x41, 0x0E, 0x10}, -56},        {0x06, {0x03, 0x41, 0x06, 0x00}, -100},
        {0x10, {0x04, 0x41, 0x10, 0x01, 0x2C}, 3},    {0x0A, {0x03, 0x41, 0x0A, 0x64}, 300},
        {0x11, {0x03, 0x41, 0x11, 0xFF}, 100},        {0x5C, {0x03, 0x41, 0x5C, 0x00}, -40},
    };
    for (const Case &c : cases) {
        // The responder answers by position and not by PID, so the requests below must come in
        // this same order.
        responder.script.push_back({frame(0x7E8, c.reply)});
    }
    run(
        [&]() {
            ASSERT_EQ(1, CAN_init_port(0, 500000));
            set_log_level(DEBUG);
            for (const Case &c : cases) {
                // A start value that no case expects, so a request that reports success without
                // storing a value is caught.
                int value = 12345;
                EXPECT_EQ(1, OBD2_request_PID(c.pid, &value, 100)) << int(c.pid);
                EXPECT_EQ(c.value, value) << int(c.pid);
            }
            set_log_level(INFO);
        },
        [&]() {
            std::string e;
            // The simulated ECU is switched off so that the scripted replies are the only ones.
            can_board_set_obd("ecu=off", &e);
            can_board_bus()->attach(&responder);
        });
    EXPECT_NE(std::string::npos, g_log.find("read OBD2 PID 12=1726\r\n"));
    EXPECT_NE(std::string::npos, g_log.find("read OBD2 PID 6=-100\r\n"));
}

TEST_F(CanDriver, ObdRequestSkipsOtherRepliesAndFailsForPidsWithoutConversion) {
    // A reply about another PID, one from another address, one too short, an
    // extended frame, then the right one.
    responder.script.push_back({frame(0x7E8, {0x03, 0x41, 0x0D, 0x20}),
                                frame(0x7E9, {0x03, 0x41, 0x05, 0x5A}),
                                frame(0x7E8, {0x02, 0x41, 0x05}),
                                frame(0x7E8, {0x03, 0x41, 0x05, 0x5A}, true),
                                frame(0x7E8, {0x03, 0x41, 0x05, 0x5B})});
    // A well-formed reply for a PID the driver cannot convert. It arrives after 1 ms, yet the
    // request below still runs for its whole timeout.
    responder.script.push_back({frame(0x7E8, {0x04, 0x41, 0x1F, 0x00, 0x10})});
    run(
        [&]() {
            ASSERT_EQ(1, CAN_init_port(0, 500000));
            int value = 0;
            EXPECT_EQ(1, OBD2_request_PID(0x05, &value, 100));
            // 0x5B is 91, and 91 - 40 = 51. The wrong replies for this PID that carry a value hold
            // 0x5A, so taking one of them would show as 50. The right frame comes last, about 41
            // ms after the request and well inside the 100 ms.
            EXPECT_EQ(51, value);
            const uint32_t start = getCurrentTicks();
            value = 7;
            EXPECT_EQ(0, OBD2_request_PID(0x1F, &value, 100));
            // A failed request leaves the caller's value alone.
            EXPECT_EQ(7, value);
            const uint32_t ms = ticksToMs(getCurrentTicks() - start);
            EXPECT_GE(ms, 100u);
            EXPECT_LE(ms, 210u);
        },
        [&]() {
            std::string e;
            can_board_set_obd("ecu=off", &e);
            can_board_bus()->attach(&responder);
        });
}

TEST_F(CanDriver, MismatchedBitRateGivesTimeoutsAndNoReplies) {
    uint32_t ms = 0;
    run(
        [&]() {
            ASSERT_EQ(1, CAN_init_port(0, 500000));
            const uint32_t start = getCurrentTicks();
            int value = 0;
            EXPECT_EQ(0, OBD2_request_PID(0x0C, &value, 100));
            ms = ticksToMs(getCurrentTicks() - start);
        },
        []() {
            std::string e;
            // The bus runs at 250000 while the driver sets up the controller for 500000, so no
            // frame can get across.
            can_board_set_baud("250000", &e);
        });
    EXPECT_NE(std::string::npos, g_log.find("CAN: TX timeout\r\n"));
    EXPECT_EQ(0u, can_board_ecu()->requests());
    EXPECT_EQ(0u, can_board_bus()->frames());
    EXPECT_GE(ms, 100u);
    // One timeout and not two: when the request cannot be sent, the driver returns without also
    // waiting for a reply.
    EXPECT_LE(ms, 110u);
}

TEST_F(CanDriver, TaskAsksEachPidInTurnAndWarnsForUnansweredOnes) {
    // The working configuration is shared with the task, which follows changes to it while
    // running. That is how the test stops the requests later.
    OBD2Config *obd = &getWorkingLoggerConfig()->OBD2Configs;
    // The bus keeps its observers for the rest of the process: the one added
    // here owns what it writes to.
    auto times = std::make_shared<std::vector<uint64_t>>();
    std::vector<uint64_t> &requestTimes = *times;
    run(
        [&]() {
            ASSERT_EQ(1, CAN_init_port(0, 500000));
            obd->enabled = 1;
            obd->enabledPids = 3;
            obd->pids[0].pid = 0x0C;
            // 0x105 & 0xFF = 5, the PID the ECU is told to keep silent on, so this entry is the
            // one that times out.
            obd->pids[1].pid = 0x105;  // the low 8 bits: coolant
            obd->pids[2].pid = 0x0D;
            startOBD2Task(2);
            delayMs(1000);
            obd->enabled = 0;
            delayMs(500);
        },
        [&]() {
            std::string e;
            ASSERT_TRUE(can_board_set_obd("0x0C=3000,0x0D=88,silent=5", &e));
            // The observer holds its own share of the vector, and it notes just the requests, not
            // the ECU's replies.
            can_board_bus()->add_observer([times](const CanFrame &f, uint64_t at, const CanNode *) {
                if (f.id == 0x7DF) {
                    times->push_back(at);
                }
            });
        });
    // The argument is the position in the configured list, not the PID. An unanswered entry reads
    // 0, and so does position 20, which is past the three enabled ones.
    EXPECT_EQ(3000, OBD2_get_current_PID_value(0));
    EXPECT_EQ(0, OBD2_get_current_PID_value(1));
    EXPECT_EQ(88, OBD2_get_current_PID_value(2));
    EXPECT_EQ(0, OBD2_get_current_PID_value(20));
    EXPECT_NE(std::string::npos, g_log.find("Start OBD2 task\r\n"));
    EXPECT_NE(std::string::npos, g_log.find("OBD2: PID read fail: 5\r\n"));
    EXPECT_EQ(std::string::npos, g_log.find("OBD2: PID read fail: 12"));
    // A prompt reply, then 20 ms: the next request about 25 ms later; an
    // unanswered one takes its 100 ms and more.
    ASSERT_GE(requestTimes.size(), 6u);
    EXPECT_NEAR(25000.0, (double)(requestTimes[1] - requestTimes[0]), 5000.0);
    // 100 ms without an answer and the 20 ms pause make 120000 microseconds at least.
    EXPECT_GE(requestTimes[2] - requestTimes[1], 120000u);
    // Disabled, it idles: no request in the last 400 ms.
    EXPECT_LT(requestTimes.back(), requestTimes.front() + 1100000u);
}

TEST_F(CanDriver, FramesFilteredToBufferOneAreReceivedAfterBufferZero) {
    run([&]() {
        ASSERT_EQ(1, CAN_init_port(0, 500000));
        // Buffer 0 takes 0x7E8 only; mask 1 stays open, so buffer 1 takes the rest.
        ASSERT_EQ(1, CAN_set_filter(0, 0, 0, 0x7E8, 0x7FF));
        // Sent first but expected second: it lands in buffer 1, and the driver looks at buffer 0
        // first. Arrival order is therefore not kept between the two buffers.
        can_board_send(frame(0x123, {0x11}));
        can_board_send(frame(0x7E8, {0x03, 0x41, 0x05, 0x5A}));
        // Lets both frames arrive before anything is read, so that the order of reading is really
        // put to the test.
        delayMs(10);
        mcp2515::Chip *chip = can_board_chip();
        ASSERT_EQ(mcp2515::RX0IF | mcp2515::RX1IF,
                  chip->reg(mcp2515::CANINTF) & (mcp2515::RX0IF | mcp2515::RX1IF));
        CAN_msg in = {};
        ASSERT_EQ(1, CAN_rx_msg(0, &in, 100));
        EXPECT_EQ(0x7E8u, in.addressValue) << "buffer 0 first";
        EXPECT_EQ(4, in.dataLength);
        ASSERT_EQ(1, CAN_rx_msg(0, &in, 100));
        EXPECT_EQ(0x123u, in.addressValue);
        EXPECT_EQ(1, in.dataLength);
        EXPECT_EQ(0x11, in.data[0]);
        // Each read cleared the flag of its own buffer; clearing both at once would have lost the
        // second frame.
        EXPECT_EQ(0, chip->reg(mcp2515::CANINTF) & (mcp2515::RX0IF | mcp2515::RX1IF));
        EXPECT_EQ(0, CAN_rx_msg(0, &in, 20));
    });
    EXPECT_EQ(0u, can_board_chip()->frames_lost());
}

TEST_F(CanDriver, ObdRequestsKeepTheReplyFilterOnBufferZero) {
    mcp2515::Chip *chip = can_board_chip();
    // Mask 0x7FF must read as 0xFF and 0xE0, and filter 0x7E8 as 0xFD and 0x00. With the full
    // mask, that one id is all the filter lets through.
    auto filterIsReply = [chip]() {
        return chip->reg(mcp2515::RXM0SIDH) == (0x7FF >> 3) &&
               chip->reg(mcp2515::RXM0SIDH + 1) == ((0x7FF & 7) << 5) &&
               chip->reg(mcp2515::RXF0SIDH) == (0x7E8 >> 3) &&
               chip->reg(mcp2515::RXF0SIDH + 1) == ((0x7E8 & 7) << 5);
    };
    run([&]() {
        ASSERT_EQ(1, CAN_init_port(0, 500000));
        // Stands for a filter that a script has set. The OBD-II request below must leave it and
        // mask 1 as they are.
        ASSERT_EQ(1, CAN_set_filter(0, 2, 0, 0x321, 0));
        int value = 0;
        ASSERT_EQ(1, OBD2_request_PID(0x0C, &value, 100));
        EXPECT_TRUE(filterIsReply());
        EXPECT_EQ(0, chip->reg(mcp2515::RXM1SIDH)) << "buffer 1 left to the scripts";
        EXPECT_EQ(0x321 >> 3, chip->reg(mcp2515::RXF2SIDH));
        // A script's initCAN resets the controller and its filters, or it sets
        // filter 0 itself: the next request puts the reply filter back.
        ASSERT_EQ(1, CAN_init_port(0, 500000));
        EXPECT_FALSE(filterIsReply());
        EXPECT_EQ(1, OBD2_request_PID(0x0C, &value, 100));
        EXPECT_TRUE(filterIsReply());
        // Filter 0 now asks for another id, so the next request must check or rewrite the filter
        // rather than rely on having set it once.
        ASSERT_EQ(1, CAN_set_filter(0, 0, 0, 0x100, 0x7FF));
        EXPECT_EQ(1, OBD2_request_PID(0x0C, &value, 100));
        EXPECT_TRUE(filterIsReply());
        EXPECT_EQ(900, value);
    });
}

// A controller that does not answer (every register reads 0xFF, so every
// frame reads as received) leaves the OBD-II task idle, said once in the log:
// it does not wait for replies that cannot come without ever blocking.
TEST_F(CanDriver, TheTaskIdlesWhenTheControllerDidNotStart) {
    OBD2Config *obd = &getWorkingLoggerConfig()->OBD2Configs;
    run([&]() {
        // Taken off before the init, so that it fails and the task starts with no working
        // controller.
        spi_board_attach(1, nullptr);
        EXPECT_EQ(0, CAN_init_port(0, 500000));
        obd->enabled = 1;
        obd->enabledPids = 2;
        obd->pids[0].pid = 0x0C;
        obd->pids[1].pid = 0x0D;
        startOBD2Task(2);
        // Long enough for many rounds over the two PIDs, so a message repeated each round would
        // show up more than once.
        delayMs(5000);
        obd->enabled = 0;
        // Gives the task time to see that it is disabled before the kernel stops.
        delayMs(100);
    });
    const std::string said = "OBD2: the CAN controller did not start: no PID asked\r\n";
    const size_t first = g_log.find(said);
    EXPECT_NE(std::string::npos, first) << g_log;
    // Searching again from just past the first match finds any repeat of the message.
    EXPECT_EQ(std::string::npos, g_log.find(said, first + 1)) << g_log;
    EXPECT_EQ(std::string::npos, g_log.find("OBD2: PID read fail")) << g_log;
}
