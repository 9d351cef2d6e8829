// The SPI bus model: transactions as the chip sees them, chip select switching,
// the settings a chip reads back, and transfers the master refuses.
#include <gtest/gtest.h>

#include <string>

#include "spi_board.h"
#include "spi_device.h"

namespace {

// A chip that records what it sees ("S" select, "<xx>" a byte, "D" deselect)
// and answers each byte with the byte plus one.
struct RecordingChip {
    std::string seen;
    // The callbacks reach this recorder through the context pointer `this`, so a RecordingChip has
    // to stay alive and unmoved while it is attached to the board.
    SpiChip chip() {
        return SpiChip{this, [](void *c) { static_cast<RecordingChip *>(c)->seen += "S"; },
                       [](void *c, uint8_t out) -> uint8_t {
                           static const char kHex[] = "0123456789ABCDEF";
                           std::string &seen = static_cast<RecordingChip *>(c)->seen;
                           // High digit first, two digits for every byte, so 0x04 is logged as
                           // "04" and byte boundaries stay readable in the string.
                           seen += kHex[out >> 4];
                           seen += kHex[out & 15];
                           // The cast wraps the answer to eight bits: 0xFE is answered with 0xFF,
                           // and 0xFF would be answered with 0x00.
                           return static_cast<uint8_t>(out + 1);
                       },
                       [](void *c) { static_cast<RecordingChip *>(c)->seen += "D"; }};
    }
};

class SpiBus : public ::testing::Test {
protected:
    void SetUp() override {
        spi_board_reset();
        SpiChip a = imu.chip(), b = can.chip();
        spi_board_attach(SPI_CS_IMU, &a);
        spi_board_attach(SPI_CS_CAN, &b);
        spi_device_init_master();
        // The values after the chip select are clock divider, cpol, ncpha, bits per transfer and
        // chip select hold, in the order SettingsReadBackForTheChipModels reads them back.
        spi_device_setup_cs(SPI_CS_IMU, 48, 1, 0, 8, 1);
        spi_device_setup_cs(SPI_CS_CAN, 48, 0, 1, 8, 1);
    }
    // Runs before the recorders are destroyed, whose addresses the board was given in SetUp.
    void TearDown() override { spi_board_reset(); }
    RecordingChip imu, can;
};

TEST_F(SpiBus, TransactionSelectsExchangesAndReleasesOnTheLastByte) {
    EXPECT_EQ(0x05, spi_device_transfer(SPI_CS_IMU, 0x04, 0));
    EXPECT_EQ(SPI_CS_IMU, spi_board_selected());
    EXPECT_EQ(0x01, spi_device_transfer(SPI_CS_IMU, 0x00, 0));
    EXPECT_EQ(0xFF, spi_device_transfer(SPI_CS_IMU, 0xFE, 1));
    EXPECT_EQ(-1, spi_board_selected());
    // One select, the bytes 04, 00 and FE, then the deselect caused by the last-byte argument of 1
    // on the third transfer.
    EXPECT_EQ("S0400FED", imu.seen);
    EXPECT_EQ(3u, spi_board_transfers(SPI_CS_IMU));
    EXPECT_EQ("", can.seen);
}

TEST_F(SpiBus, AnotherChipSelectReleasesTheFirstChip) {
    spi_device_transfer(SPI_CS_IMU, 0x07, 0);
    // The IMU byte was not marked as the last one, so its "D" has to come from this switch to the
    // other chip select.
    spi_device_transfer(SPI_CS_CAN, 0xC0, 1);
    EXPECT_EQ("S07D", imu.seen);
    EXPECT_EQ("SC0D", can.seen);
}

TEST_F(SpiBus, ChipSelectNotHeldIsReleasedAfterEveryByte) {
    spi_device_setup_cs(SPI_CS_IMU, 48, 1, 0, 8, 0);
    spi_device_transfer(SPI_CS_IMU, 0x01, 0);
    spi_device_transfer(SPI_CS_IMU, 0x02, 0);
    EXPECT_EQ("S01DS02D", imu.seen);
}

TEST_F(SpiBus, SettingsReadBackForTheChipModels) {
    SpiBoardCsSettings s = spi_board_cs_settings(SPI_CS_IMU);
    EXPECT_EQ(1, s.configured);
    EXPECT_EQ(48u, s.clockDivider);
    EXPECT_EQ(1, s.cpol);
    EXPECT_EQ(0, s.ncpha);
    EXPECT_EQ(8, s.bitsPerTransfer);
    EXPECT_EQ(1, s.holdCs);
    EXPECT_EQ(1001142u, spi_board_clock_hz(SPI_CS_IMU));
    // SetUp leaves this chip select alone, so there is no divider to work with and the clock rate
    // reads 0.
    EXPECT_EQ(0, spi_board_cs_settings(SPI_CS_SDCARD).configured);
    EXPECT_EQ(0u, spi_board_clock_hz(SPI_CS_SDCARD));
    EXPECT_EQ(0, spi_board_cs_settings(7).configured);
    EXPECT_EQ(1, spi_board_master_ready());
}

TEST_F(SpiBus, RefusedTransfersReachNoChip) {
    // The recorder would answer 0x40 with 0x41, so 0xFF cannot have come from a chip.
    EXPECT_EQ(0xFF, spi_device_transfer(SPI_CS_SDCARD, 0x40, 1)) << "chip select not set up";
    EXPECT_EQ(0xFF, spi_device_transfer(9, 0x40, 1)) << "no such chip select";
    EXPECT_EQ(0xFF, spi_device_transfer(-1, 0x40, 1));
    EXPECT_EQ(3u, spi_board_faults());
    // The reset clears the three faults and the master setup. Chip and chip select are then set up
    // again without spi_device_init_master, which leaves the missing master as the one reason to
    // refuse.
    spi_board_reset();
    SpiChip chip = imu.chip();
    spi_board_attach(SPI_CS_IMU, &chip);
    spi_device_setup_cs(SPI_CS_IMU, 48, 1, 0, 8, 1);
    EXPECT_EQ(0xFF, spi_device_transfer(SPI_CS_IMU, 0x00, 1)) << "master not set up";
    EXPECT_EQ(1u, spi_board_faults());
    EXPECT_EQ("", imu.seen);
}

TEST_F(SpiBus, NoChipAttachedAnswersFF) {
    spi_board_attach(SPI_CS_IMU, nullptr);
    // An attached recorder would answer 0x00 with 0x01.
    EXPECT_EQ(0xFF, spi_device_transfer(SPI_CS_IMU, 0x00, 1));
    EXPECT_EQ(0u, spi_board_faults()) << "the transfer itself is a valid one";
    EXPECT_EQ("", imu.seen);
}

}  // namespace
