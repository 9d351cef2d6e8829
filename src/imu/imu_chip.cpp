// The accelerometer chip's SPI commands: a command byte, a wait for the
// conversion, two bytes back holding the 12-bit result (high 8 bits, then the
// low 4 in the top of the second byte).
#include "imu_chip.h"

#include "cpu_device.h"
#include "kernel.h"
#include "spi.h"
#include "spi_device.h"

namespace {

#define IMU_SPI_CLOCK_DIVIDER 48
#define IMU_CMD_WRITE_CONTROL 0x04
#define IMU_CONTROL_ENABLE 0x04
#define IMU_CMD_YAW 0x07
#define IMU_START_LOOPS 1000000u
#define IMU_CONVERSION_LOOPS 1000u
// The conversion wait charges its processor time to the kernel, about four
// clock cycles an iteration at 48 MHz. The start-up wait runs once before the
// scheduler starts and is not charged, so the unit's first tick keeps its time.
#define IMU_CONVERSION_US 83u

}  // namespace

void imu_chip_init(void) {
    lock_spi();
    spi_device_init_master();
    spi_device_setup_cs(SPI_CS_IMU, IMU_SPI_CLOCK_DIVIDER, 1, 0, 8, 1);
    unlock_spi();

    lock_spi();
    spi_device_transfer(SPI_CS_IMU, IMU_CMD_WRITE_CONTROL, 0);
    spi_device_transfer(SPI_CS_IMU, IMU_CONTROL_ENABLE, 1);
    unlock_spi();
    cpu_device_spin(IMU_START_LOOPS);
}

int imu_chip_read(int channel) {
    const uint8_t command = channel == 3 ? IMU_CMD_YAW : (uint8_t)channel;
    lock_spi();
    spi_device_transfer(SPI_CS_IMU, command, 0);
    cpu_device_spin(IMU_CONVERSION_LOOPS);
    vTaskPreemptionPoint(IMU_CONVERSION_US);
    const uint8_t high = spi_device_transfer(SPI_CS_IMU, 0x00, 0);
    const uint8_t low = spi_device_transfer(SPI_CS_IMU, 0x00, 1);
    unlock_spi();
    return (high * 16) + (low / 16);
}

float imu_chip_counts_per_unit(int channel) {
    return channel == 3 ? 4.69f : 819.0f;
}
