/*
 * Replaces the kernel, log, LEDs, configuration, track memory and serial ports with in-memory
 * versions that a test can set up and inspect. State lives in globals shared by the `fakes`
 * helpers and the C functions below, so `reset()` has to run before each test or one test's clock,
 * log and queued bytes leak into the next. GPS bytes go in through `gpsInput()` and come out
 * through the function table of `gpsSerial()`, with a cursor marking how far they have been read.
 * Time moves only when a test writes `ticks` or the code calls `vTaskDelay()`.
 */
#include "gps_fakes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>

#include "LED.h"
#include "command.h"
#include "kernel.h"
#include "memory.h"
#include "serial.h"
#include "serial_ports.h"
#include "versionInfo.h"

namespace fakes {

uint32_t ticks;
int criticalDepth;
int criticalEntries;
std::vector<LogEntry> log;
int ledOn[4];
int ledEnables[4];
LoggerConfig config;
Tracks tracks;
std::vector<CreatedTask> createdTasks;

namespace {
std::string g_gpsBytes;
size_t g_gpsCursor;
std::string g_shellOut;
int g_shellFlushes;
int g_hookAt;
std::function<void()> g_hook;
bool g_gpsExhausted;
}  // namespace

// Turns the relative `entry` into an absolute count: after 7 entries, `entry` 1 fires at the 8th.
// Only one hook is held, so a second call replaces a pending one.
void onCriticalEntry(int entry, std::function<void()> hook) {
    g_hookAt = criticalEntries + entry;
    g_hook = std::move(hook);
}

void reset() {
    ticks = 0;
    criticalDepth = 0;
    criticalEntries = 0;
    log.clear();
    memset(ledOn, 0, sizeof(ledOn));
    memset(ledEnables, 0, sizeof(ledEnables));
    memset(&config, 0, sizeof(config));
    config.TrackConfigs.radius = 0.0001f;
    memset(&tracks, 0, sizeof(tracks));
    tracks.versionInfo = {MAJOR_REV, MINOR_REV, BUGFIX_REV};
    createdTasks.clear();
    g_gpsBytes.clear();
    g_gpsCursor = 0;
    g_shellOut.clear();
    g_shellFlushes = 0;
    // Clearing the hook is enough to disarm it; the entry number left in `g_hookAt` is ignored
    // while no hook is set.
    g_hook = nullptr;
    g_gpsExhausted = false;
}

bool logHas(const std::string &text) {
    return logCount(text) > 0;
}

// Counts log entries, not occurrences: an entry holding the text twice adds one, and an empty text
// matches every entry.
int logCount(const std::string &text) {
    int n = 0;
    for (const auto &e : log) {
        if (e.text.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

void gpsInput(const std::string &bytes) {
    // Drops the old bytes only once all are read; otherwise the new ones queue behind the unread
    // rest.
    if (g_gpsCursor == g_gpsBytes.size()) {
        g_gpsBytes.clear();
        g_gpsCursor = 0;
    }
    g_gpsBytes += bytes;
}

size_t gpsInputLeft() {
    return g_gpsBytes.size() - g_gpsCursor;
}

std::string checksumOf(const std::string &body) {
    uint8_t x = 0;
    for (char c : body) {
        x ^= static_cast<uint8_t>(c);
    }
    char hex[3];
    // Two digits keep the leading zero: "AB" gives 0x41 ^ 0x42 = 0x03, so "03".
    snprintf(hex, sizeof(hex), "%02X", x);
    return hex;
}

std::string nmea(const std::string &body) {
    return "$" + body + "*" + checksumOf(body) + "\r\n";
}

namespace {

// The device line read: up to size - 1 bytes, ending after a line feed. The real
// port waits forever when nothing comes; here running dry ends the cycle with a
// VTG sentence so that a faulty test cannot hang.
int gpsGetLine(char *s, int len) {
    int n = 0;
    while (n < len - 1) {
        if (g_gpsCursor >= g_gpsBytes.size()) {
            // The flag limits the message to one per `reset()`; the substitute sentence is still
            // returned on each later dry read.
            if (!g_gpsExhausted) {
                g_gpsExhausted = true;
                fprintf(stderr, "fake GPS port ran dry; ending the cycle\n");
            }
            // Only a read that got nothing receives the substitute. A partial line is returned as
            // it stands, without a line feed.
            if (n == 0) {
                static const std::string vtg = nmea("GPVTG,,T,,M,,N,,K,N");
                strncpy(s, vtg.c_str(), static_cast<size_t>(len - 1));
                // `strncpy` writes no terminator when the text fills the space, so one is set
                // here.
                s[len - 1] = '\0';
                return static_cast<int>(strlen(s));
            }
            break;
        }
        const char c = g_gpsBytes[g_gpsCursor++];
        s[n++] = c;
        if (c == '\n') {
            break;
        }
    }
    s[n] = '\0';
    return n;
}

void gpsInit(unsigned int, unsigned int, unsigned int, unsigned int) {}
// Never waits, whatever timeout is given: with no input it returns 0 and leaves `*c` untouched.
int gpsGetCWait(char *c, size_t) {
    if (g_gpsCursor >= g_gpsBytes.size()) {
        return 0;
    }
    *c = g_gpsBytes[g_gpsCursor++];
    return 1;
}
char gpsGetC(void) {
    char c = 0;
    gpsGetCWait(&c, 0);
    return c;
}
int gpsGetLineWait(char *s, int len, size_t) {
    return gpsGetLine(s, len);
}
void gpsPutC(char) {}
void gpsPutS(const char *) {}
void gpsFlush(void) {
    // Discards unread input by moving the cursor to the end; the next `gpsInput()` then empties
    // the buffer.
    g_gpsCursor = g_gpsBytes.size();
}

Serial g_gpsSerial = {gpsInit,        gpsGetCWait, gpsGetC, gpsGetLine,
                      gpsGetLineWait, gpsPutC,     gpsPutS, gpsFlush};

void shellPutC(char c) {
    g_shellOut += c;
}
void shellPutS(const char *s) {
    g_shellOut += s;
}
void shellFlush(void) {
    ++g_shellFlushes;
}
// Shares the GPS port's input functions, so a read here consumes bytes queued with `gpsInput()`.
// Only the output and the flush counter are its own.
Serial g_shellSerial = {gpsInit,        gpsGetCWait, gpsGetC,   gpsGetLine,
                        gpsGetLineWait, shellPutC,   shellPutS, shellFlush};

}  // namespace

Serial *gpsSerial() {
    return &g_gpsSerial;
}
std::string &shellOutput() {
    return g_shellOut;
}
int shellFlushes() {
    return g_shellFlushes;
}
Serial *shellSerial() {
    return &g_shellSerial;
}

}  // namespace fakes

// Kernel
portTickType xTaskGetTickCount(void) {
    return fakes::ticks;
}
void vPortEnterCritical(void) {
    ++fakes::criticalDepth;
    ++fakes::criticalEntries;
    if (fakes::g_hook && fakes::criticalEntries == fakes::g_hookAt) {
        auto hook = std::move(fakes::g_hook);
        // Disarmed before it runs, so critical sections entered inside the hook cannot start it
        // again, and the hook may arm a successor.
        fakes::g_hook = nullptr;
        // The hook stands for another task that ran just before this entry.
        const int depth = fakes::criticalDepth;
        // The other task holds no critical section, so the hook sees depth 0; the saved depth,
        // which includes this entry, is put back afterwards.
        fakes::criticalDepth = 0;
        hook();
        fakes::criticalDepth = depth;
    }
}
void vPortExitCritical(void) {
    --fakes::criticalDepth;
}
// Records the request but never runs the task function; tests call the task's steps themselves.
portBASE_TYPE xTaskCreate(pdTASK_CODE, const char *name, uint16_t stackWords, void *,
                          portUBASE_TYPE priority, xTaskHandle *) {
    fakes::createdTasks.push_back({name, stackWords, priority});
    return pdPASS;
}
void vTaskDelay(portTickType ticks) {
    fakes::ticks += ticks;
}
void *pvPortMalloc(size_t size) {
    return malloc(size);
}
void vPortFree(void *block) {
    free(block);
}
size_t xPortGetFreeHeapSize(void) {
    return size_t(1) << 20;
}

// Diagnostic log
int printk(enum log_level level, const char *msg) {
    fakes::log.push_back({level, msg});
    return 0;
}
int printk_int_msg(enum log_level level, const char *msg, int value) {
    // Adds the line end itself, so "Finished Lap " with 0 is stored as "Finished Lap 0\r\n".
    fakes::log.push_back({level, std::string(msg) + std::to_string(value) + "\r\n"});
    return 0;
}
int printk_str_msg(enum log_level level, const char *msg, const char *value) {
    fakes::log.push_back({level, std::string(msg) + value + "\r\n"});
    return 0;
}

// LEDs
void LED_enable(int led) {
    // Valid LEDs are 1 to 3, matching the array indices with slot 0 unused; other numbers are
    // ignored.
    if (led >= 1 && led <= 3) {
        fakes::ledOn[led] = 1;
        ++fakes::ledEnables[led];
    }
}
void LED_disable(int led) {
    if (led >= 1 && led <= 3) {
        fakes::ledOn[led] = 0;
    }
}

// Configuration and the track database's flash region
LoggerConfig *getWorkingLoggerConfig(void) {
    return &fakes::config;
}
const void *memory_region(uint32_t) {
    return &fakes::tracks;
}
memory_flash_result_t memory_flash_region(uint32_t, const void *data, unsigned int length) {
    // The address is ignored and the copy starts at the beginning of `tracks`, cut to its size.
    // `memory_region()` returns the same object, so a write is visible at once.
    memcpy(&fakes::tracks, data, length < sizeof(Tracks) ? length : sizeof(Tracks));
    return MEMORY_FLASH_SUCCESS;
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
bool versionChanged(const VersionInfo *) {
    return false;
}

// Ports and shell helpers
Serial *get_serial(serial_id_t port) {
    return port == SERIAL_GPS ? fakes::gpsSerial() : nullptr;
}
void put_crlf(Serial *serial) {
    serial->put_s("\r\n");
}
void put_commandOK(Serial *serial) {
    serial->put_s("result=\"ok\";");
}
void put_commandError(Serial *serial, int result) {
    serial->put_s(("result=\"error\";code=" + std::to_string(result) + ";").c_str());
}
