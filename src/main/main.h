// Start-up: from reset to a running set of tasks.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The application information block for a bootloader: five little-endian words.
struct app_info_block {
    uint32_t magic_number;
    uint32_t start_addr;
    uint32_t app_len;
    uint32_t app_crc;
    uint32_t info_crc;
};
static_assert(sizeof(app_info_block) == 20, "info block is five words");
static_assert(offsetof(app_info_block, magic_number) == 0, "info block layout");
static_assert(offsetof(app_info_block, start_addr) == 4, "info block layout");
static_assert(offsetof(app_info_block, app_len) == 8, "info block layout");
static_assert(offsetof(app_info_block, app_crc) == 12, "info block layout");
static_assert(offsetof(app_info_block, info_crc) == 16, "info block layout");

#define APP_INFO_MAGIC_NUMBER 0xDEADFA11u
#define APP_INFO_CRC_PLACEHOLDER 0xDEADBEEFu

extern const struct app_info_block info_block;

// The reset entry after the low-level start: processor, watchdog, start-up
// initialisation, scheduler. Does not return: when the scheduler cannot start it
// shows the fatal LED indication for ever. C linkage: start-up code in C or
// assembly calls it by name.
extern "C" void firmware_main(void);
// The start-up initialisation; runs once, before the scheduler starts.
void setupTask(void *params);
// Initialises the board devices in their fixed order.
void InitLoggerHardware(void);

// Start-up task priorities.
#define GPIO_TASK_PRIORITY 4
#define USB_COMM_TASK_PRIORITY 6
#define LUA_TASK_PRIORITY 2
#define FILE_WRITER_TASK_PRIORITY 4
#define CONNECTIVITY_TASK_PRIORITY 4
#define GPS_TASK_PRIORITY 5
#define OBD2_TASK_PRIORITY 2
#define LOGGER_TASK_PRIORITY 6

#define WATCHDOG_TIMEOUT_MS 2000
