// Device operations of the internal flash controller, implemented by the board.
// Flash is written in pages of MEMORY_PAGE_SIZE bytes; a write covers whole pages
// from a page boundary.
#pragma once

#include <stdint.h>

typedef enum {
    MEMORY_FLASH_SUCCESS = 0,
    MEMORY_FLASH_WRITE_ERROR = -1,
} memory_flash_result_t;

#define MEMORY_PAGE_SIZE 256

const void *memory_device_region(uint32_t address);
memory_flash_result_t memory_device_flash_region(uint32_t address, const void *data,
                                                 unsigned int length);
