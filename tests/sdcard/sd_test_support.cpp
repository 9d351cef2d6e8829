/*
 * Replaces the kernel, heap, queue, LED, watchdog, serial and GPS calls with single-threaded fakes
 * that record into globals, which the sdtest functions read and set. Nothing waits: a delay just
 * moves the tick count, and a created task is noted but not run. CardTest resets most of this
 * state, gives the card model a new temporary directory, and checks afterwards that the bus lock
 * is free and no file is open. Captured serial output and the drained log share one buffer, so
 * captured() must be read before the next captureSerial() or drainLog().
 */
#include "sd_test_support.h"

#include <stdlib.h>
#include <time.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "LED.h"
#include "spi.h"
#include "gps.h"
#include "kernel.h"
#include "kernel_host.h"
#include "loggerConfig.h"
#include "modp_numtoa.h"
#include "printk.h"
#include "sdcard_board.h"
#include "watchdog.h"

namespace {

// Items are byte copies, as in the real queue. With an item size of 0 each entry is an empty
// vector, so the queue works as a semaphore whose entries are tokens.
struct FakeQueue {
    size_t length;
    size_t itemSize;
    std::deque<std::vector<uint8_t>> items;
};

// The firmware keeps its start-up objects for ever; the stand-in heap releases
// whatever is left when the test program ends.
struct Heap {
    std::set<void *> blocks;
    std::vector<FakeQueue *> queues;
    ~Heap() {
        for (void *b : blocks) {
            free(b);
        }
        for (FakeQueue *q : queues) {
            delete q;
        }
    }
} g_heap;

uint32_t g_ticks;
uint64_t g_chargedUs;
// Compared with g_allocCount, the running number of the allocation; -1 turns failures off.
int g_allocFailFrom = -1;
int g_allocCount;
int g_openAllocs;
int g_spiTakes;
sdtest::CreatedTask g_task;
int g_led[4];
int g_ledToggles[4];
int g_watchdogResets;
millis_t g_lastFix;
std::string g_captured;

void capture_c(char c) {
    g_captured.push_back(c);
}
void capture_s(const char *s) {
    g_captured += s;
}
// Only the character and string writers are set. Code that calls another member would go through a
// null pointer.
Serial g_captureSerial = {nullptr, nullptr,   nullptr,   nullptr,
                          nullptr, capture_c, capture_s, nullptr};

void drain_c(char c) {
    g_captured.push_back(c);
}
// Has no string writer, so the log has to arrive character by character, as put_escapedString
// below delivers it.
Serial g_drainSerial = {nullptr, nullptr, nullptr, nullptr, nullptr, drain_c, nullptr, nullptr};

}  // namespace

// Kernel
portTickType xTaskGetTickCount(void) {
    return g_ticks;
}
void vTaskDelay(portTickType ticks) {
    g_ticks += ticks;
}
void taskYIELD(void) {}
// Kept apart from g_ticks, so charging time does not change what xTaskGetTickCount returns.
void vTaskPreemptionPoint(uint32_t unitMicroseconds) {
    g_chargedUs += unitMicroseconds;
}
// The card model's boot hook asks the run's clock; these tests boot no run.
KernelClockMode kernel_host_clock(void) {
    return KERNEL_CLOCK_REALTIME;
}
void vPortEnterCritical(void) {}
void vPortExitCritical(void) {}
void *pvPortMalloc(size_t size) {
    // Failed calls take a number too, so once failures begin they go on until
    // failAllocationsFrom(-1).
    const int n = g_allocCount++;
    if (g_allocFailFrom >= 0 && n >= g_allocFailFrom) {
        return nullptr;
    }
    ++g_openAllocs;
    void *block = malloc(size);
    g_heap.blocks.insert(block);
    return block;
}
void vPortFree(void *block) {
    // Freeing null is allowed and must not lower the count of open blocks. Erasing the block keeps
    // the heap's destructor from freeing it twice.
    if (block) {
        --g_openAllocs;
        g_heap.blocks.erase(block);
    }
    free(block);
}
xQueueHandle xQueueCreate(portUBASE_TYPE length, portUBASE_TYPE itemSize) {
    // A queue takes an allocation number only while failures are armed, and it is not part of
    // openAllocations().
    if (g_allocFailFrom >= 0 && g_allocCount++ >= g_allocFailFrom) {
        return nullptr;
    }
    g_heap.queues.push_back(new FakeQueue{length, itemSize, {}});
    return g_heap.queues.back();
}
portBASE_TYPE xQueueSend(xQueueHandle queue, const void *item, portTickType) {
    FakeQueue *q = static_cast<FakeQueue *>(queue);
    // A full queue refuses at once, whatever the timeout, since no other task could make room.
    if (q->items.size() >= q->length) {
        return pdFALSE;
    }
    const uint8_t *p = static_cast<const uint8_t *>(item);
    q->items.emplace_back(p, p + q->itemSize);
    return pdTRUE;
}
portBASE_TYPE xQueueReceive(xQueueHandle queue, void *item, portTickType) {
    FakeQueue *q = static_cast<FakeQueue *>(queue);
    // Taking the bus lock means receiving its token, so these receives count the takes.
    if (q == spiLock) {
        ++g_spiTakes;
    }
    // With a single thread nobody could ever send the item, so the test fails here instead of
    // hanging.
    if (q->items.empty()) {
        ADD_FAILURE() << "receive from an empty queue would wait for ever";
        return pdFALSE;
    }
    // A semaphore take has no data to copy, and its item pointer may be null.
    if (q->itemSize) {
        memcpy(item, q->items.front().data(), q->itemSize);
    }
    q->items.pop_front();
    return pdTRUE;
}
portBASE_TYPE xTaskCreate(pdTASK_CODE, const char *name, uint16_t stackWords, void *,
                          portUBASE_TYPE priority, xTaskHandle *) {
    g_task.name = name;
    g_task.stack = stackWords;
    g_task.priority = priority;
    g_task.count++;
    return pdPASS;
}

// The sample-rate helpers reach for the working configuration.
LoggerConfig *getWorkingLoggerConfig(void) {
    static LoggerConfig config;
    return &config;
}

// LEDs, watchdog
void LED_enable(int led) {
    if (led >= 1 && led <= 3)
        g_led[led] = 1;
}
void LED_disable(int led) {
    if (led >= 1 && led <= 3)
        g_led[led] = 0;
}
void LED_toggle(int led) {
    if (led >= 1 && led <= 3) {
        g_led[led] = !g_led[led];
        g_ledToggles[led]++;
    }
}
void watchdog_reset(void) {
    ++g_watchdogResets;
}

// Serial writers
void put_int(Serial *serial, int n) {
    // Room for "-2147483648", 11 characters, and the terminating null.
    char text[12];
    modp_itoa10(n, text);
    serial->put_s(text);
}
// Escapes nothing and goes by length, so embedded null characters pass through; drainLog() removes
// them.
void put_escapedString(Serial *serial, const char *v, int length) {
    for (int i = 0; i < length; ++i) {
        serial->put_c(v[i]);
    }
}

// GPS time
millis_t getLastFix(void) {
    return g_lastFix;
}
void getDateTimeFromEpochMillis(DateTime *dt, millis_t millis) {
    const time_t t = (time_t)(millis / 1000);
    struct tm tm;
    gmtime_r(&t, &tm);
    dt->millisecond = (int16_t)(millis % 1000);
    dt->second = (int8_t)tm.tm_sec;
    dt->minute = (int8_t)tm.tm_min;
    dt->hour = (int8_t)tm.tm_hour;
    dt->day = (int8_t)tm.tm_mday;
    // gmtime_r counts months from 0 and years from 1900: June 2015 arrives as 5 and 115.
    dt->month = (int8_t)(tm.tm_mon + 1);
    dt->year = (int16_t)(tm.tm_year + 1900);
}
bool isValidDateTime(DateTime dt) {
    // 1970 to 1979 pass as valid, so the 1980 limit of FAT time has to come from get_fattime
    // itself.
    return dt.year >= 1900 && dt.year <= 2099 && dt.month >= 1 && dt.month <= 12 && dt.day >= 1;
}

namespace sdtest {

void setTicks(uint32_t ticks) {
    g_ticks = ticks;
}
uint32_t ticks(void) {
    return g_ticks;
}
uint64_t chargedUs(void) {
    return g_chargedUs;
}
void failAllocationsFrom(int nth) {
    // Turns a relative number into an absolute one: with 7 allocations made,
    // failAllocationsFrom(2) stores 9, so numbers 7 and 8 succeed and 9 onwards fail.
    g_allocFailFrom = nth < 0 ? -1 : g_allocCount + nth;
}
int openAllocations(void) {
    return g_openAllocs;
}
int spiTakes(void) {
    return g_spiTakes;
}
bool spiHeld(void) {
    // The lock is free while its token lies in the queue, so empty means held. init_spi_lock()
    // must have run first.
    return static_cast<FakeQueue *>(spiLock)->items.empty();
}
const CreatedTask &createdTask(void) {
    return g_task;
}
int ledState(int led) {
    return g_led[led];
}
int ledToggles(int led) {
    return g_ledToggles[led];
}
int watchdogResets(void) {
    return g_watchdogResets;
}
void setLastFix(millis_t millis) {
    g_lastFix = millis;
}

std::string drainLog(void) {
    g_captured.clear();
    read_log_to_serial(&g_drainSerial, 0);
    std::string text;
    for (char c : g_captured) {
        if (c != '\0') {
            text.push_back(c);
        }
    }
    g_captured.clear();
    return text;
}

Serial *captureSerial(void) {
    g_captured.clear();
    return &g_captureSerial;
}
std::string captured(void) {
    return g_captured;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool fileExists(const std::string &path) {
    return std::filesystem::exists(path);
}

void CardTest::SetUp() {
    // The lock outlives each test, so it is created once per process.
    if (spiLock == nullptr) {
        init_spi_lock();
    }
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/twp-sdcard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    sdcard_board_reset();
    sdcard_board_set_dir(dir.c_str());
    g_ticks = 1000;
    g_chargedUs = 0;
    // Allocation, open-block and SPI counts run on from test to test; compare openAllocations()
    // with a value taken earlier.
    g_allocFailFrom = -1;
    g_lastFix = 0;
    g_watchdogResets = 0;
    for (int i = 0; i < 4; ++i) {
        g_led[i] = 0;
        g_ledToggles[i] = 0;
    }
    set_log_level(TRACE);
    // Throws away log text left by earlier tests, so a later drainLog() returns only this test's
    // messages.
    drainLog();
}

void CardTest::TearDown() {
    // Both checks come before the reset, while the card model still holds the state the test left.
    EXPECT_FALSE(spiHeld()) << "the SPI bus lock was left taken";
    EXPECT_EQ(sdcard_board_open_files(), 0) << "a file was left open on the card";
    sdcard_board_reset();
    // With an error code the removal reports failure without throwing out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace sdtest
