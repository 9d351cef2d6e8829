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
};

Bus g_bus;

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
}

uint8_t spi_device_transfer(int cs, uint8_t out, int last) {
    if (!g_bus.masterReady || !valid_cs(cs) || !g_bus.settings[cs].configured ||
        g_bus.settings[cs].clockDivider == 0) {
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

void spi_board_reset(void) {
    g_bus = Bus{};
}
