#include "memory.h"

const void *memory_region(uint32_t address) {
    return memory_device_region(address);
}

memory_flash_result_t memory_flash_region(uint32_t address, const void *data, unsigned int length) {
    return memory_device_flash_region(address, data, length);
}
