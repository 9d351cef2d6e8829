// Persisting records into the internal flash regions.
#pragma once

#include <stdint.h>

#include "memory_device.h"

#define FLASH_CONFIG_ADDRESS 0x102000u
#define FLASH_SCRIPT_ADDRESS 0x103000u
#define FLASH_TRACKS_ADDRESS 0x105800u

// Where the flash byte at processor address `address` can be read in place.
const void *memory_region(uint32_t address);

// Replaces the region starting at `address` with `length` bytes of `data`,
// page by page, stopping at the first page that fails.
memory_flash_result_t memory_flash_region(uint32_t address, const void *data, unsigned int length);

// Replaces a stored record so that a power cut at any moment of the write leaves
// either the whole new record or one whose validity field reads erased (every
// byte 0xFF), which its reader takes for a record of another version or an
// uninitialised one and replaces with its defaults; never old and new pages
// mixed under a valid field. The validity field is `markerLength` bytes at
// `markerOffset` in the record (a version or a magic number), within one page.
//
// Order: the page holding the field is written first with the field erased,
// then every other page from the first, then the field's page whole. The stored
// bytes are those of memory_flash_region; the write costs one page more. Stops
// at the first page that fails (the field's page then still reads erased).
memory_flash_result_t memory_flash_record(uint32_t address, const void *data, unsigned int length,
                                          unsigned int markerOffset, unsigned int markerLength);

