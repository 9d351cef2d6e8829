// The MCP2515 model through its SPI instructions, on a bus with other nodes.
#include <gtest/gtest.h>

#include <vector>

#include "can_ecu.h"
#include "manual_clock.h"
#include "mcp2515.h"

using namespace mcp2515;

namespace {

// The chip's SPI instructions, one byte per exchange.
struct Spi {
    Chip &chip;
    // One call is one instruction, framed by select and deselect. `in` receives a reply for every
    // byte sent, including the instruction and the address, so register data starts at index 2.
    void transfer(std::initializer_list<uint8_t> bytes, std::vector<uint8_t> *in = nullptr) {
        chip.select();
        for (uint8_t b : bytes) {
            const uint8_t r = chip.exchange(b);
            if (in) {
                in->push_back(r);
            }
        }
        chip.deselect();
    }
    void reset() { transfer({0xC0}); }
    void write(uint8_t a, uint8_t v) { transfer({0x02, a, v}); }
    void modify(uint8_t a, uint8_t mask, uint8_t v) { transfer({0x05, a, mask, v}); }
    uint8_t read(uint8_t a) {
        std::vector<uint8_t> in;
        transfer({0x03, a, 0x00}, &in);
        // The first two replies belong to the instruction and the address; the register's value
        // arrives with the dummy third byte.
        return in[2];
    }
    // 11-bit identifier into SIDH/SIDL at `a`.
    void write_std_id(uint8_t a, uint32_t id) {
        // The upper eight bits go into the first byte and the lower three into the top of the
        // second: 0x7DF becomes 0xFB, 0xE0.
        transfer({0x02, a, (uint8_t)(id >> 3), (uint8_t)((id & 7) << 5)});
    }
    // Spreads a 29-bit identifier over four registers, with 0x08 in the second marking it as
    // extended. 0x18DAF110 becomes 0xC6, 0xCA, 0xF1, 0x10: in 0xCA, 0xC0 holds bits 18 to 20, 0x08
    // is the mark and 0x02 holds bits 16 and 17.
    void write_ext_id(uint8_t a, uint32_t id) {
        transfer({0x02, a, (uint8_t)(id >> 21),
                  (uint8_t)(((id >> 18) & 7) << 5 | 0x08 | ((id >> 16) & 3)), (uint8_t)(id >> 8),
                  (uint8_t)id});
    }
    // The order matters: reset enters configuration mode, where the bit timing can be written, and
    // the CANCTRL write that leaves it comes last. With these CNF2 and CNF3 values, a cnf1 of 0
    // gives 500 kbit/s and 1 gives 250 kbit/s.
    void start(uint8_t cnf1) {
        reset();
        write(CNF1, cnf1);
        write(CNF2, 0xB0);
        write(CNF3, 0x06);
        write(CANCTRL, 0x03);
    }
    // Fills transmit buffer 0: identifier from TXB0CTRL + 1, length at + 5, data from + 6. Callers
    // pass at most eight data bytes.
    void send_std(uint32_t id, std::initializer_list<uint8_t> data) {
        write_std_id(TXB0CTRL + 1, id);
        write(TXB0CTRL + 5, (uint8_t)data.size());
        uint8_t a = TXB0CTRL + 6;
        for (uint8_t d : data) {
            write(a++, d);
        }
        // The request comes last, once the buffer is complete. Bit modify leaves the other bits of
        // the control register as they were.
        modify(TXB0CTRL, TXREQ, TXREQ);
    }
};

// Sets identifier, length and data and leaves the other fields at their defaults. The length
// follows from the number of bytes given, at most eight.
CanFrame std_frame(uint32_t id, std::initializer_list<uint8_t> data) {
    CanFrame f;
    f.id = id;
    f.dlc = (uint8_t)data.size();
    int i = 0;
    for (uint8_t d : data) {
        f.data[i++] = d;
    }
    return f;
}

class ChipOnBus : public ::testing::Test {
  protected:
    // Members are built in the order declared: the bus needs the clock, `spi` refers to the chip
    // and `other` joins the bus, so they cannot be reordered freely.
    ManualClock clock;
    CanBus bus{&clock, 500000};
    Chip chip;
    Spi spi{chip};
    CanSender other{&bus};
    std::vector<CanFrame> seen;
    void SetUp() override {
        chip.connect(&bus);
        // Collects the frames that get onto the bus, whoever sent them, in bus order.
        bus.add_observer([this](const CanFrame &f, uint64_t, const CanNode *) { seen.push_back(f); });
    }
};

}  // namespace

TEST(Mcp2515BitTiming, PrescalersGiveTheFourRatesAndBadTimingsNone) {
    // A bit is one sync quantum plus PROP, PS1 and PS2. 0xB0 and 0x06 make 1+1+7+7 = 16 quanta,
    // and a cnf1 prescaler of n divides the rate by n + 1, so 4 gives 500000 / 5 = 100000. A rate
    // of 0 stands for a timing that breaks a rule.
    struct Case {
        uint8_t cnf1, cnf2, cnf3;
        uint32_t rate;
    } cases[] = {
        {0, 0xB0, 0x06, 500000}, {1, 0xB0, 0x06, 250000}, {3, 0xB0, 0x06, 125000},
        {4, 0xB0, 0x06, 100000}, {0, 0x90, 0x02, 1000000},  // 1+1+3+3 = 8 quanta
        {0, 0x80, 0x05, 0},      // PS2 longer than PROP + PS1
        {0, 0xB0, 0x00, 0},      // PS2 of 1 quantum
        {0xC0, 0x80, 0x01, 0},   // SJW 4 with PS2 2
    };
    for (const Case &c : cases) {
        // The casts make the message print numbers, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(c.rate, bit_rate_of(c.cnf1, c.cnf2, c.cnf3)) << int(c.cnf1) << " " << int(c.cnf2);
    }
}

TEST(Mcp2515Spi, ResetReadWriteAndBitModifyAsTheChipDoes) {
    Chip chip;
    Spi spi{chip};
    spi.reset();
    // The top three bits of CANSTAT hold the mode; 0x80 is 4 there, configuration mode.
    EXPECT_EQ(0x80, spi.read(CANSTAT));
    EXPECT_EQ(0x87, spi.read(CANCTRL));
    EXPECT_EQ(0x80, spi.read(0x5E)) << "CANSTAT appears at the end of every row";
    // Sequential write and read with the address incrementing.
    spi.transfer({0x02, RXM0SIDH, 0x11, 0x22, 0x33, 0x44});
    std::vector<uint8_t> in;
    spi.transfer({0x03, RXM0SIDH, 0, 0, 0, 0}, &in);
    // The two leading 0xFF bytes are the replies to the instruction and the address.
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44}), in);
    // Bit modify on a bit-modifiable register changes the masked bits only; on
    // another register it writes the whole byte.
    spi.write(CANINTE, 0xF0);
    // The mask 0x30 clears those two bits of 0xF0, and the value's bit 0 lies outside the mask, so
    // 0xC0 remains.
    spi.modify(CANINTE, 0x30, 0x01);
    EXPECT_EQ(0xC0, spi.read(CANINTE));
    // With mask 0x01, a masked change could touch bit 0 alone; reading back 0xAB shows that the
    // mask was ignored.
    spi.modify(TXB0CTRL + 1, 0x01, 0xAB);
    EXPECT_EQ(0xAB, spi.read(TXB0CTRL + 1));
    // Out of configuration mode, bit timing, filters and masks ignore writes.
    spi.write(CNF1, 0x01);
    spi.write(CANCTRL, 0x03);
    EXPECT_EQ(0x00, spi.read(CANSTAT) >> 5);
    spi.write(CNF1, 0x04);
    spi.write(RXM0SIDH, 0x99);
    EXPECT_EQ(0x01, spi.read(CNF1));
    EXPECT_EQ(0x11, spi.read(RXM0SIDH));
    // Status registers cannot be written; the mode request can.
    spi.write(CANSTAT, 0x00);
    spi.write(TEC, 5);
    EXPECT_EQ(0, spi.read(TEC));
    // The top three bits of CANCTRL request the mode, and the model takes it over at once, with no
    // clock step before the check.
    spi.write(CANCTRL, 0x80);
    EXPECT_EQ(MODE_CONFIG, chip.mode());
    spi.reset();
    EXPECT_EQ(0, spi.read(CNF1)) << "reset clears the bit timing";
}

TEST_F(ChipOnBus, TransmitBufferGoesOnTheBusAndRaisesItsFlag) {
    spi.start(0);
    spi.send_std(0x7DF, {0x02, 0x01, 0x0C, 0x55, 0x55, 0x55, 0x55, 0x55});
    // The clock has not moved since the request, so the frame is still pending and its flag is not
    // yet set.
    EXPECT_TRUE(spi.read(TXB0CTRL) & TXREQ);
    EXPECT_EQ(0, spi.read(CANINTF) & TX0IF);
    clock.advance(300);  // 111 bits at 500 kbit/s: 222 us
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(std_frame(0x7DF, {0x02, 0x01, 0x0C, 0x55, 0x55, 0x55, 0x55, 0x55}), seen[0]);
    EXPECT_TRUE(spi.read(CANINTF) & TX0IF);
    EXPECT_FALSE(spi.read(TXB0CTRL) & TXREQ);
}

TEST_F(ChipOnBus, ControllerAtAnotherRateHearsNothingAndNeverSends) {
    spi.start(1);  // 250 kbit/s on a 500 kbit/s bus
    spi.send_std(0x123, {1, 2});
    other.send(std_frame(0x456, {3}));
    clock.advance(100000);
    ASSERT_EQ(1u, seen.size()) << "only the other node's frame is on the bus";
    EXPECT_EQ(0x456u, seen[0].id);
    EXPECT_EQ(0, spi.read(CANINTF) & (TX0IF | RX0IF | RX1IF));
    // The frame never gets through, so the request stays pending, with the buffer's error bit set
    // and the transmitter error-passive.
    EXPECT_TRUE(spi.read(TXB0CTRL) & TXREQ);
    EXPECT_TRUE(spi.read(TXB0CTRL) & TXERR);
    EXPECT_EQ(TXEP, spi.read(EFLG) & TXEP);
    // Clearing the request aborts the frame for good.
    spi.modify(TXB0CTRL, TXREQ, 0);
    clock.advance(100000);
    EXPECT_EQ(1u, seen.size());
}

TEST_F(ChipOnBus, ConfigurationModeKeepsTheControllerOffTheBus) {
    spi.reset();
    spi.write(CNF2, 0xB0);
    spi.write(CNF3, 0x06);
    other.send(std_frame(0x100, {1}));
    clock.advance(1000);
    EXPECT_EQ(0, spi.read(CANINTF) & RX0IF);
    // A request made in configuration mode goes out once the mode is normal.
    spi.send_std(0x200, {9});
    clock.advance(1000);
    // The one frame seen is the other node's; the chip's own request is still waiting.
    EXPECT_EQ(1u, seen.size());
    spi.write(CANCTRL, 0x03);
    clock.advance(1000);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(0x200u, seen[1].id);
}

TEST_F(ChipOnBus, LowestIdentifierWinsArbitration) {
    spi.start(0);
    CanSender third{&bus};
    // All three frames are queued before the clock moves, and not in order of identifier, so the
    // bus order below comes from arbitration and not from the order of sending.
    other.send(std_frame(0x7E8, {1}));
    third.send(std_frame(0x100, {2}));
    spi.send_std(0x7DF, {3});
    clock.advance(2000);
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(0x100u, seen[0].id);
    EXPECT_EQ(0x7DFu, seen[1].id);
    EXPECT_EQ(0x7E8u, seen[2].id);
}

// Acceptance filtering: what each receive buffer takes.
TEST_F(ChipOnBus, MasksAndFiltersSelectTheReceiveBuffer) {
    struct Case {
        const char *what;
        uint32_t mask0, filter0;  // 11-bit, standard filter
        bool extFilter1;
        uint32_t filter1;
        uint8_t rxb0ctrl;
        CanFrame frame;
        // 0 means that neither buffer takes the frame.
        uint8_t expectFlags;  // RX0IF / RX1IF
    };
    CanFrame ext;
    ext.id = 0x18DAF110;
    ext.extended = true;
    ext.dlc = 1;
    const Case cases[] = {
        {"all zero masks take everything", 0, 0, false, 0, 0x00, std_frame(0x321, {}), RX0IF},
        {"exact match", 0x7FF, 0x7E8, false, 0, 0x00, std_frame(0x7E8, {4}), RX0IF},
        {"another identifier goes to RXB1 whose mask is zero", 0x7FF, 0x7E8, false, 0x7E8, 0x00,
         std_frame(0x7E9, {4}), RX1IF},
        {"high bits only", 0x7F0, 0x7E0, false, 0x7E0, 0x00, std_frame(0x7EF, {}), RX0IF},
        {"standard filters do not take extended frames", 0, 0, false, 0, 0x00, ext, 0},
        {"an extended filter takes it", 0x7FF, 0x7E8, true, 0x18DAF110, 0x00, ext, RX0IF},
        {"receive-any mode ignores the filters", 0x7FF, 0x7E8, false, 0x7E8, 0x60,
         std_frame(0x001, {}), RX0IF},
    };
    for (const Case &c : cases) {
        // Each case starts from a reset, so no flag, filter or mask is left over from the one
        // before.
        spi.start(0);
        // Masks and filters ignore writes outside configuration mode, so the chip goes back there
        // before they are set.
        spi.write(CANCTRL, 0x80);
        spi.write_std_id(RXM0SIDH, c.mask0);
        spi.write_std_id(RXF0SIDH, c.filter0);
        if (c.extFilter1) {
            // Replaces the mask just written with one that compares all 29 identifier bits; 0xE3
            // leaves out the bits of the second byte that carry no identifier.
            spi.transfer({0x02, RXM0SIDH, 0xFF, 0xE3, 0xFF, 0xFF});
            spi.write_ext_id(RXF1SIDH, c.filter1);
        } else {
            // RXB0 accepts a frame that matches either of its two filters, so a case meant to miss
            // RXB0 needs both to differ from the frame.
            spi.write_std_id(RXF1SIDH, c.filter1);
        }
        spi.write(RXB0CTRL, c.rxb0ctrl);
        spi.write(CANCTRL, 0x03);
        other.send(c.frame);
        clock.advance(1000);
        // Comparing both flags at once also checks that the other buffer stayed empty.
        EXPECT_EQ(c.expectFlags, spi.read(CANINTF) & (RX0IF | RX1IF)) << c.what;
    }
    // Standard frames: the mask's extended bits compare the first data bytes.
    spi.start(0);
    spi.write(CANCTRL, 0x80);
    // Compares all 11 identifier bits and the first data byte; the final 0x00 leaves the second
    // data byte, 0x41 in both frames, out of the comparison.
    spi.transfer({0x02, RXM0SIDH, 0xFF, 0xE0, 0xFF, 0x00});
    spi.transfer({0x02, RXF0SIDH, 0xFC, 0xE0, 0x04, 0x00});  // 0x7E7, first byte 4
    spi.transfer({0x02, RXF1SIDH, 0xFC, 0xE0, 0x04, 0x00});
    spi.transfer({0x02, RXM1SIDH, 0xFF, 0xFF, 0xFF, 0xFF});
    spi.transfer({0x02, RXF2SIDH, 0xFF, 0xF0, 0xFF, 0xFF});  // an extended filter: RXB1 takes nothing
    spi.write(CANCTRL, 0x03);
    // Read beforehand so that the check below depends on the increase alone, not on frames
    // filtered earlier.
    const uint64_t filtered = chip.frames_filtered();
    other.send(std_frame(0x7E7, {3, 0x41}));
    clock.advance(1000);
    EXPECT_EQ(0, spi.read(CANINTF) & (RX0IF | RX1IF));
    EXPECT_EQ(filtered + 1, chip.frames_filtered());
    other.send(std_frame(0x7E7, {4, 0x41}));
    clock.advance(1000);
    EXPECT_EQ(RX0IF, spi.read(CANINTF) & (RX0IF | RX1IF));
}

TEST_F(ChipOnBus, ReceiveBufferHoldsTheFrameUntilItsFlagIsCleared) {
    spi.start(0);
    CanFrame f = std_frame(0x7E8, {1, 2, 3, 4, 5, 6, 7, 8});
    // A length code above 8 is possible on the bus, but the frame still carries eight data bytes.
    f.dlc = 12;
    other.send(f);
    other.send(std_frame(0x7E9, {9}));
    clock.advance(1000);
    // Rollover is off after the reset, so the second frame is lost instead of moving to RXB1.
    EXPECT_EQ(RX0IF, spi.read(CANINTF) & (RX0IF | RX1IF));
    EXPECT_EQ(RX0OVR, spi.read(EFLG) & RX0OVR) << "the second frame found RXB0 full";
    std::vector<uint8_t> in;
    // Fifteen replies: two for instruction and address, four identifier bytes, the length at index
    // 6, and the data at 7 to 14.
    spi.transfer({0x03, RXB0CTRL + 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &in);
    EXPECT_EQ(0x7E8u, ((uint32_t)in[2] << 3) | (in[3] >> 5));
    EXPECT_EQ(12, in[6] & 0x0F) << "the length code as it came";
    EXPECT_EQ(8, in[14]);
    // With rollover, a frame for a full RXB0 goes to RXB1.
    spi.modify(CANINTF, RX0IF, 0);
    spi.write(CANCTRL, 0x80);
    spi.write(RXB0CTRL, 0x04);
    spi.write(CANCTRL, 0x03);
    // The masks are still zero, so RXB0 would take either frame; the first fills it and the second
    // has to roll over.
    other.send(std_frame(0x001, {1}));
    other.send(std_frame(0x002, {2}));
    clock.advance(1000);
    EXPECT_EQ(RX0IF | RX1IF, spi.read(CANINTF) & (RX0IF | RX1IF));
    // Reverses write_std_id: 0x002 is stored as 0x00, 0x40, and 0x40 >> 5 gives 2.
    EXPECT_EQ(0x002u, ((uint32_t)spi.read(RXB1CTRL + 1) << 3) | (spi.read(RXB1CTRL + 2) >> 5));
}

TEST_F(ChipOnBus, LoopbackModeHearsItselfAndNothingGoesOnTheBus) {
    spi.start(0);
    spi.write(CANCTRL, 0x40);
    EXPECT_EQ(MODE_LOOPBACK, chip.mode());
    spi.send_std(0x321, {7});
    clock.advance(1000);
    EXPECT_TRUE(seen.empty());
    // The zero masks let the chip receive its own frame, so a single transmission raises both the
    // transmit and the receive flag.
    EXPECT_EQ(RX0IF | TX0IF, spi.read(CANINTF) & (RX0IF | TX0IF));
}
