// Device operations of the SPI controller: one master, a chip on each chip
// select, one byte out and one byte back per transfer. Callers hold the SPI bus
// lock (spi.h) for a whole transaction.
#pragma once

#include <stdint.h>

#define SPI_CS_SDCARD 0
#define SPI_CS_CAN 1
#define SPI_CS_IMU 2
#define SPI_CS_COUNT 4

// Master mode with variable peripheral select and mode-fault detection off.
void spi_device_init_master(void);

// Sets up chip select `cs` (0..3): serial clock = master clock / clockDivider
// (1..255), clock polarity (1: idle high), ncpha (1: data captured on the leading
// edge, changed on the following one), bits per transfer (8..16) and whether chip
// select stays asserted between the bytes of a transaction (holdCs non-zero).
void spi_device_setup_cs(int cs, unsigned int clockDivider, int cpol, int ncpha,
                         int bitsPerTransfer, int holdCs);

// Sends `out` to the chip on `cs` and returns the byte it sent back (0xFF when
// no chip answers). Asserts chip select first if needed; a non-zero `last`
// releases it after the byte.
uint8_t spi_device_transfer(int cs, uint8_t out, int last);
