/*
 * Replaces the kernel, log, LEDs, configuration, flash and GPS serial port with plain memory, so
 * that firmware code runs inside a test process. Tests call reset(), queue bytes with gps_input()
 * and let the firmware read them through gps_serial(); log text and track writes land in globals
 * the test can inspect. Critical sections do nothing, so this shared state belongs to one thread.
 */
#include "firmware_doubles.h"

#include <stdlib.h>
#include <string.h>

#include "LED.h"
#include "kernel.h"
#include "memory.h"
#include "printk.h"
#include "versionInfo.h"

namespace doubles {

// Stands still unless a test changes it; nothing here advances time.
uint32_t ticks;
LoggerConfig config;
Tracks tracks;
std::string log;

namespace {
std::string g_input;
// Index of the next unread byte in g_input, never past its end.
size_t g_cursor;

// Keeps the '\n' and returns 0 at once when no input is left. A long line comes in pieces: with
// len 4, "ABCDE\n" reads as "ABC", then "DE\n". len must be at least 1 for the terminator.
int port_get_line(char *s, int len) {
    int n = 0;
    while (n < len - 1 && g_cursor < g_input.size()) {
        const char c = g_input[g_cursor++];
        s[n++] = c;
        if (c == '\n') {
            break;
        }
    }
    s[n] = '\0';
    return n;
}
int port_get_line_wait(char *s, int len, size_t) {
    return port_get_line(s, len);
}
void port_init(unsigned int, unsigned int, unsigned int, unsigned int) {}
int port_get_c_wait(char *, size_t) {
    return 0;
}
char port_get_c(void) {
    return 0;
}
void port_put_c(char) {}
void port_put_s(const char *) {}
void port_flush(void) {}
Serial g_port = {port_init,          port_get_c_wait, port_get_c, port_get_line,
                 port_get_line_wait, port_put_c,      port_put_s, port_flush};
}  // namespace

void reset() {
    ticks = 0;
    log.clear();
    memset(&config, 0, sizeof config);
    config.TrackConfigs.radius = 0.0001f;
    config.TrackConfigs.auto_detect = 1;
    config.LapConfigs.sectorTimeCfg.sampleRate = 20;
    memset(&tracks, 0, sizeof tracks);
    // Has to follow the memset; with these numbers versionChanged() reports the tracks as current.
    tracks.versionInfo = {MAJOR_REV, MINOR_REV, BUGFIX_REV};
    g_input.clear();
    g_cursor = 0;
}

void gps_input(const std::string &bytes) {
    // Drops only what was read: with "c" of "abc" unread, adding "de" leaves "cde".
    g_input.erase(0, g_cursor);
    g_cursor = 0;
    g_input += bytes;
}

size_t gps_input_left() {
    return g_input.size() - g_cursor;
}

Serial *gps_serial() {
    return &g_port;
}

}  // namespace doubles

// Kernel.
portTickType xTaskGetTickCount(void) {
    return doubles::ticks;
}
void vPortEnterCritical(void) {}
void vPortExitCritical(void) {}
void *pvPortMalloc(size_t size) {
    return malloc(size);
}
void vPortFree(void *block) {
    free(block);
}
size_t xPortGetFreeHeapSize(void) {
    return size_t(1) << 20;
}

// Log.
int printk(enum log_level, const char *msg) {
    doubles::log += msg;
    return 0;
}
int printk_int(enum log_level, int value) {
    doubles::log += std::to_string(value);
    return 0;
}
int printk_int_msg(enum log_level, const char *msg, int value) {
    doubles::log += msg + std::to_string(value) + "\r\n";
    return 0;
}
int printk_str_msg(enum log_level, const char *msg, const char *value) {
    doubles::log += std::string(msg) + value + "\r\n";
    return 0;
}

// LEDs.
void LED_enable(int) {}
void LED_disable(int) {}

// Configuration and flash.
LoggerConfig *getWorkingLoggerConfig(void) {
    return &doubles::config;
}
bool versionChanged(const VersionInfo *info) {
    // A different bugfix number alone doesn't count as a change.
    return !(info->major == MAJOR_REV && info->minor == MINOR_REV);
}
const void *memory_region(uint32_t address) {
    // Matches the region's start address only; an address inside it gives nullptr.
    return address == FLASH_TRACKS_ADDRESS ? &doubles::tracks : nullptr;
}
memory_flash_result_t memory_flash_region(uint32_t address, const void *data, unsigned int length) {
    // The length check keeps the copy within tracks; a shorter write leaves the rest as it was.
    if (address == FLASH_TRACKS_ADDRESS && length <= sizeof doubles::tracks) {
        memcpy(&doubles::tracks, data, length);
        return MEMORY_FLASH_SUCCESS;
    }
    return MEMORY_FLASH_WRITE_ERROR;
}
// Records are written as one region here.
memory_flash_result_t memory_flash_record(uint32_t address, const void *data, unsigned int length,
                                          unsigned int, unsigned int) {
    return memory_flash_region(address, data, length);
}

// No checksums are stored here: every record is checked by range.
int memory_check_record(uint32_t, unsigned int, const char *) {
    return MEMORY_CHECK_NONE;
}
