// The SPI controller of the host board. Design: the master keeps the settings of
// each chip select and which one is asserted; a transfer asserts its chip select
// (releasing another one first, as the controller's peripheral select does),
// hands the byte to the attached chip and releases chip select after the last
// byte, or after every byte when the chip select is not held between bytes.
// Invariants: at most one chip is selected at a time; a chip sees select before
// its first exchange and deselect after its last; a refused transfer reaches no
// chip.
#include "spi_board.h"
#include "spi_device.h"

namespace {

struct Bus {
    int masterReady = 0;
    int selected = -1;
    SpiBoardCsSettings settings[SPI_BOARD_CHIP_SELECTS] = {};
    SpiChip chips[SPI_BOARD_CHIP_SELECTS] = {};
    uint32_t transfers[SPI_BOARD_CHIP_SELECTS] = {};
    uint32_t faults = 0;
    // Per chip select: the master is up and the chip select set up with a clock,
    // i.e. a transfer goes through (worked out whenever a setting changes).
    bool usable[SPI_BOARD_CHIP_SELECTS] = {};
};

Bus g_bus;
// Counts every change of the master's settings, never reset, so a chip model may
// keep what it worked out from them until the count moves.
uint32_t g_settingsChanges = 0;

void settings_changed(void) {
    for (int cs = 0; cs < SPI_BOARD_CHIP_SELECTS; cs++) {
        g_bus.usable[cs] = g_bus.masterReady && g_bus.settings[cs].configured &&
                           g_bus.settings[cs].clockDivider != 0;
    }
    g_settingsChanges++;
}

bool valid_cs(int cs) {
    return cs >= 0 && cs < SPI_BOARD_CHIP_SELECTS;
}

void release(void) {
    if (g_bus.selected >= 0) {
        SpiChip &chip = g_bus.chips[g_bus.selected];
        g_bus.selected = -1;
        if (chip.deselect) {
            chip.deselect(chip.ctx);
        }
    }
}

}  // namespace

void spi_device_init_master(void) {
    g_bus.masterReady = 1;
    settings_changed();
}

void spi_device_setup_cs(int cs, unsigned int clockDivider, int cpol, int ncpha,
                         int bitsPerTransfer, int holdCs) {
    if (!valid_cs(cs)) {
        return;
    }
    if (g_bus.selected == cs) {
        release();
    }
    g_bus.settings[cs] = {1, clockDivider, cpol ? 1 : 0, ncpha ? 1 : 0, bitsPerTransfer,
                          holdCs ? 1 : 0};
    settings_changed();
}

uint8_t spi_device_transfer(int cs, uint8_t out, int last) {
    if (!valid_cs(cs) || !g_bus.usable[cs]) {
        g_bus.faults++;
        return 0xFF;
    }
    if (g_bus.selected != cs) {
        release();
        g_bus.selected = cs;
        if (g_bus.chips[cs].select) {
            g_bus.chips[cs].select(g_bus.chips[cs].ctx);
        }
    }
    g_bus.transfers[cs]++;
    const SpiChip &chip = g_bus.chips[cs];
    const uint8_t in = chip.exchange ? chip.exchange(chip.ctx, out) : 0xFF;
    if (last || !g_bus.settings[cs].holdCs) {
        release();
    }
    return in;
}

void spi_board_attach(int cs, const SpiChip *chip) {
    if (!valid_cs(cs)) {
        return;
    }
    if (g_bus.selected == cs) {
        release();
    }
    g_bus.chips[cs] = chip ? *chip : SpiChip{};
}

SpiBoardCsSettings spi_board_cs_settings(int cs) {
    return valid_cs(cs) ? g_bus.settings[cs] : SpiBoardCsSettings{};
}

uint32_t spi_board_clock_hz(int cs) {
    if (!valid_cs(cs) || !g_bus.settings[cs].configured || g_bus.settings[cs].clockDivider == 0) {
        return 0;
    }
    return SPI_BOARD_MCK_HZ / g_bus.settings[cs].clockDivider;
}

int spi_board_master_ready(void) {
    return g_bus.masterReady;
}

int spi_board_selected(void) {
    return g_bus.selected;
}

uint32_t spi_board_transfers(int cs) {
    return valid_cs(cs) ? g_bus.transfers[cs] : 0;
}

uint32_t spi_board_faults(void) {
    return g_bus.faults;
}

uint32_t spi_board_settings_changes(void) {
    return g_settingsChanges;
}

void spi_board_reset(void) {
    g_bus = Bus{};
    settings_changed();
}
