// The emulated board's flash stores: the unit's 256 KB of flash from 0x100000
// is the host file flash.bin in the data directory, byte for byte as the host
// build keeps it (a fresh file is erased flash, every byte 0xFF), so one image
// serves both. Reads are in place, as on the unit: the stores the firmware
// reads (configuration, script and track database from 0x102000, 0x5400 bytes;
// the journal's 48 pages from 0x13D000) are copies in the top 33 KB of the
// lm3s6965's own flash, filled from the file at reset.
//
// QEMU's flash is read-only to the processor, so a page write goes to the file
// and is then read back from it into the copy: semihosting writes the board's
// flash as a debugger does. Pages outside the copies are written to the file
// only. Without the file (the host refuses it) every write fails and the
// stores read as blank (no valid record: the firmware's defaults).
#include <stddef.h>
#include <stdint.h>

#include "emulated_board.h"
#include "memory_device.h"
#include "semihost.h"

using namespace emulated;

namespace {

constexpr uint32_t kUnitFlashBase = 0x100000u;
constexpr uint32_t kUnitFlashBytes = 256u * 1024u;

// The copies, in the lm3s6965's flash above the program (lm3s6965.ld).
struct Copy {
    uint32_t unitAddress;
    uint32_t bytes;
    uintptr_t boardAddress;
};
constexpr Copy kCopies[] = {
    {0x102000u, 0x5400u, 0x37C00u},          // configuration, script, tracks
    {0x13D000u, 48u * MEMORY_PAGE_SIZE, 0x3D000u},  // the journal
};

constexpr uint8_t kErased[MEMORY_PAGE_SIZE] = {
#define E8 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
#define E64 E8, E8, E8, E8, E8, E8, E8, E8
    E64, E64, E64, E64,
#undef E64
#undef E8
};
static_assert(sizeof kErased == MEMORY_PAGE_SIZE && MEMORY_PAGE_SIZE == 256, "one erased page");

int g_file = -1;

uint8_t *copy_of(uint32_t address, uint32_t length) {
    for (const Copy &c : kCopies) {
        if (address >= c.unitAddress && length <= c.bytes && address - c.unitAddress <= c.bytes - length) {
            return reinterpret_cast<uint8_t *>(c.boardAddress + (address - c.unitAddress));
        }
    }
    return nullptr;
}

bool in_flash(uint32_t address, uint32_t length) {
    return address >= kUnitFlashBase && length <= kUnitFlashBytes &&
           address - kUnitFlashBase <= kUnitFlashBytes - length;
}

// Erased bytes from `from` to the image's end.
bool extend_erased(uint32_t from) {
    if (!semihost_seek(g_file, from)) {
        return false;
    }
    while (from < kUnitFlashBytes) {
        uint32_t chunk = kUnitFlashBytes - from;
        if (chunk > sizeof kErased) {
            chunk = sizeof kErased;
        }
        if (!semihost_write(g_file, kErased, chunk)) {
            return false;
        }
        from += chunk;
    }
    return true;
}

}  // namespace

void emulated_flash_open(void) {
    g_file = semihost_open("flash.bin", kOpenReadWrite);
    if (g_file < 0) {
        g_file = semihost_open("flash.bin", kOpenCreateRW);
    }
    if (g_file < 0) {
        emulated_board_put("flash.bin cannot be opened: the stores are not kept\r\n");
        return;
    }
    const long length = semihost_length(g_file);
    if (length < 0 || (uint32_t(length) < kUnitFlashBytes && !extend_erased(uint32_t(length)))) {
        emulated_board_put("flash.bin cannot be completed: the stores are not kept\r\n");
        semihost_close(g_file);
        g_file = -1;
        return;
    }
    for (const Copy &c : kCopies) {
        semihost_seek(g_file, c.unitAddress - kUnitFlashBase);
        semihost_read(g_file, reinterpret_cast<void *>(c.boardAddress), c.bytes);
    }
}

const void *memory_device_region(uint32_t address) {
    return copy_of(address, 1);
}

memory_flash_result_t memory_device_flash_region(uint32_t address, const void *data,
                                                 unsigned int length) {
    // A length below one page still writes one page.
    const uint32_t pages = length == 0 ? 1 : (length + MEMORY_PAGE_SIZE - 1) / MEMORY_PAGE_SIZE;
    if (g_file < 0 || address % MEMORY_PAGE_SIZE != 0 || (length && !data) ||
        !in_flash(address, pages * MEMORY_PAGE_SIZE)) {
        return MEMORY_FLASH_WRITE_ERROR;
    }
    const uint8_t *source = static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < pages; i++) {
        // The page is erased, then programmed with the part of the record that
        // falls in it; bytes past the record stay erased.
        const uint32_t offset = i * MEMORY_PAGE_SIZE;
        const uint32_t page = address + offset;
        uint32_t count = length > offset ? length - offset : 0;
        if (count > MEMORY_PAGE_SIZE) {
            count = MEMORY_PAGE_SIZE;
        }
        const uint32_t at = page - kUnitFlashBase;
        if (!semihost_seek(g_file, at) || !semihost_write(g_file, source + offset, count) ||
            !semihost_write(g_file, kErased, MEMORY_PAGE_SIZE - count)) {
            return MEMORY_FLASH_WRITE_ERROR;
        }
        uint8_t *copy = copy_of(page, MEMORY_PAGE_SIZE);
        if (copy != nullptr &&
            (!semihost_seek(g_file, at) || !semihost_read(g_file, copy, MEMORY_PAGE_SIZE))) {
            return MEMORY_FLASH_WRITE_ERROR;
        }
    }
    return MEMORY_FLASH_SUCCESS;
}
