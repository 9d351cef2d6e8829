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

