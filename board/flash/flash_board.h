// The internal flash of the host board: a 256 KB image that covers processor
// addresses 0x100000..0x13FFFF, kept in a file (DATA/flash.bin, mapped shared so
// every page write reaches the file) or in memory for tests. A fresh image is
// erased flash (every byte 0xFF).
//
// Page numbers in this interface count from the flash base:
// page = (address - FLASH_BASE_ADDRESS) / 256, so the configuration region
// (0x102000) starts at page 32.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define FLASH_BASE_ADDRESS 0x100000u
#define FLASH_SIZE_BYTES (256u * 1024u)
#define FLASH_PAGE_COUNT (FLASH_SIZE_BYTES / 256u)

// Maps the image file at `path`, creating it erased when missing and extending
// a short one with erased bytes. Replaces any image open before. 0, or -1 when
// the file cannot be opened or mapped (the previous image stays open then).
int flash_board_open(const char *path);
// A fresh erased image in memory. Replaces any image open before.
void flash_board_open_memory(void);
// An image in memory holding `length` bytes of `image` from the flash base, the
// rest erased (a saved image put back between test runs). Replaces any image
// open before; failing pages are cleared and the page count starts again.
void flash_board_open_memory_image(const void *image, size_t length);
// Writes the image to its file and waits for the disk (nothing for memory).
void flash_board_sync(void);
// Syncs and releases the image. Reads after this see a fresh erased image.
void flash_board_close(void);

// Makes the page fail (a lock or programming error) on every write until
// flash_board_clear_failures. Out-of-range page numbers are ignored.
void flash_board_fail_page(uint32_t page);
void flash_board_clear_failures(void);

// A power cut in the middle of a write: `pages` more page commands complete,
// then every later one changes nothing and fails (the unit has lost power; the
// test boots it again to see what it finds) until flash_board_clear_failures.
void flash_board_cut_after_pages(uint32_t pages);

// With `ends` set, the power cut above also ends the process at once, with
// exit status FLASH_BOARD_POWER_CUT_STATUS and nothing flushed or synced (as a
// kill would): the image file keeps what the completed pages wrote.
#define FLASH_BOARD_POWER_CUT_STATUS 137
void flash_board_power_cut_ends_process(int ends);

// Page commands issued since the image was opened, failed ones included.
uint32_t flash_board_pages_written(void);

// Copies `length` bytes from processor address `address`; -1 when the range is
// not inside the flash.
int flash_board_read(uint32_t address, void *out, size_t length);
