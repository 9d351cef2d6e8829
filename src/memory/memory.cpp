#include "memory.h"

#include <string.h>

const void *memory_region(uint32_t address) {
    return memory_device_region(address);
}

memory_flash_result_t memory_flash_region(uint32_t address, const void *data, unsigned int length) {
    return memory_device_flash_region(address, data, length);
}

namespace {

// The record's bytes that fall in page `page` of the record.
unsigned int bytes_in_page(unsigned int length, unsigned int page) {
    const unsigned int offset = page * MEMORY_PAGE_SIZE;
    if (length <= offset) {
        return 0;
    }
    return length - offset < MEMORY_PAGE_SIZE ? length - offset : MEMORY_PAGE_SIZE;
}

}  // namespace

memory_flash_result_t memory_flash_record(uint32_t address, const void *data, unsigned int length,
                                          unsigned int markerOffset, unsigned int markerLength) {
    const unsigned int markerPage = markerOffset / MEMORY_PAGE_SIZE;
    const unsigned int markerAt = markerOffset % MEMORY_PAGE_SIZE;
    if (data == NULL || markerLength == 0 || markerOffset + markerLength > length ||
        markerAt + markerLength > MEMORY_PAGE_SIZE || address % MEMORY_PAGE_SIZE != 0) {
        return MEMORY_FLASH_WRITE_ERROR;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    const unsigned int pages = (length + MEMORY_PAGE_SIZE - 1) / MEMORY_PAGE_SIZE;
    const uint32_t markerAddress = address + markerPage * MEMORY_PAGE_SIZE;
    const uint8_t *markerSource = bytes + markerPage * MEMORY_PAGE_SIZE;
    const unsigned int markerBytes = bytes_in_page(length, markerPage);

    // 1. The field's page with the field erased: from here until step 3 the
    //    stored record reads as not valid.
    uint8_t page[MEMORY_PAGE_SIZE];
    memcpy(page, markerSource, markerBytes);
    memset(page + markerAt, 0xFF, markerLength);
    if (memory_device_flash_region(markerAddress, page, markerBytes) != MEMORY_FLASH_SUCCESS) {
        return MEMORY_FLASH_WRITE_ERROR;
    }
    // 2. Every other page, in order.
    for (unsigned int i = 0; i < pages; i++) {
        if (i == markerPage) {
            continue;
        }
        if (memory_device_flash_region(address + i * MEMORY_PAGE_SIZE,
                                       bytes + i * MEMORY_PAGE_SIZE,
                                       bytes_in_page(length, i)) != MEMORY_FLASH_SUCCESS) {
            return MEMORY_FLASH_WRITE_ERROR;
        }
    }
    // 3. The field's page whole: the record is valid again, and whole.
    return memory_device_flash_region(markerAddress, markerSource, markerBytes);
}
