// The accelerometer chip's operations, implemented by the firmware over the SPI
// bus (chip select 2). Each holds the SPI bus lock for its whole transaction.
#pragma once

#include <stdint.h>

#define IMU_CHIP_CHANNELS 4

// Chip select 2: clock polarity high, data changed on the leading edge, 8-bit
// transfers, chip select held between bytes, master clock / 48 (about 1 MHz);
// then writes the control register (command 0x04, value 0x04) and waits for the
// chip to start.
void imu_chip_init(void);
// One 12-bit conversion (0..4095) of physical channel 0..3 (command byte 0x07
// for channel 3, else the channel number).
int imu_chip_read(int channel);
// Counts per g (channels 0..2) or per degree per second (channel 3).
float imu_chip_counts_per_unit(int channel);
