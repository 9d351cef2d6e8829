// The SPI bus of the host board: one master (the processor's SPI controller)
// and up to four chips, one per chip select. A chip model attaches to its chip
// select and sees each transaction as select, one exchange per byte, deselect.
// Chip models read back the master's settings for their chip select to check
// the clock and mode they are driven with, as a real chip would fail to answer
// at the wrong ones.
#pragma once

#include <stdint.h>

#define SPI_BOARD_CHIP_SELECTS 4
// The processor's master clock; the serial clock is this over the divider.
#define SPI_BOARD_MCK_HZ 48054840u

// A chip on the bus. `select` runs when chip select is asserted, `exchange` for
// each byte (the byte the master sends in, the chip's answer out), `deselect` when
// chip select is released. Any of the three may be NULL (a NULL exchange answers
// 0xFF). The functions run on the task that holds the bus.
struct SpiChip {
    void *ctx;
    void (*select)(void *ctx);
    uint8_t (*exchange)(void *ctx, uint8_t out);
    void (*deselect)(void *ctx);
};

// Attaches `chip` (copied) to chip select `cs` (0..3); NULL detaches. Other
// chip selects are ignored.
void spi_board_attach(int cs, const SpiChip *chip);

// The master's settings for one chip select, as the firmware last set them.
struct SpiBoardCsSettings {
    int configured;  // 1 once spi_device_setup_cs has set this chip select
    unsigned int clockDivider;
    int cpol;
    int ncpha;
    int bitsPerTransfer;
    int holdCs;
};
// The settings of `cs`; all zero for another chip select or before set-up.
SpiBoardCsSettings spi_board_cs_settings(int cs);
// The serial clock of `cs` in Hz (master clock / divider), 0 before set-up.
uint32_t spi_board_clock_hz(int cs);
// A count that moves whenever the master's settings (of any chip select) may
// have changed, reset included: what a chip model works out from the settings
// holds while it stays the same.
uint32_t spi_board_settings_changes(void);
// 1 once spi_device_init_master has run.
int spi_board_master_ready(void);
// The chip select asserted now, or -1.
int spi_board_selected(void);
// Bytes transferred on `cs` since the last reset.
uint32_t spi_board_transfers(int cs);
// Transfers refused since the last reset: master not set up, chip select not
// set up or out of range. Each answers 0xFF without reaching a chip.
uint32_t spi_board_faults(void);

// Power-on state: master off, no chip select set up or asserted, no chips
// attached, counts zero.
void spi_board_reset(void);
