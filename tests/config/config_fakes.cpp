/*
 * Backs the flash, heap, log and virtual-channel calls with plain memory, so a test can steer them
 * and then read back what happened. Flash reads and writes share one byte array through flashAt,
 * so a write shows at once through memory_region and through test pointers. The state is file-wide
 * and outlives a test: flashErase, heapFail, logClear and setVirtualChannelRates each reset their
 * own part, and a fixture has to call the ones it depends on.
 */
#include "config_fakes.h"

#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "kernel.h"
#include "loggerConfig.h"
#include "memory.h"
#include "modp_numtoa.h"
#include "printk.h"
#include "virtual_channel.h"

namespace {

uint8_t g_flash[fake::kFlashSize];
// 0 can mean "no failing page" because the fake flash starts at kFlashBase, so no page in it
// begins at 0.
uint32_t g_failPage = 0;
int g_writes = 0;
int g_pages = 0;
bool g_heapFail = false;
std::set<void *> g_blocks;
std::vector<std::string> g_texts;
// Runs parallel to g_texts: store appends to both and logClear empties both, and logAtLevel pairs
// them by index.
std::vector<int> g_levels;
std::vector<VirtualChannel> g_virtual;

}  // namespace

namespace fake {

void flashErase() {
    memset(g_flash, 0xFF, sizeof(g_flash));
    g_failPage = 0;
    g_writes = 0;
    g_pages = 0;
}

void flashFill(uint32_t address, size_t length, uint8_t value) {
    // flashAt checks the start address alone, so the caller must keep address + length inside the
    // array.
    memset(flashAt(address), value, length);
}

uint8_t *flashAt(uint32_t address) {
    // The lower bound is tested first so the unsigned subtraction cannot wrap. The last valid
    // address is 0x13FFFF; 0x140000 aborts.
    if (address < kFlashBase || address - kFlashBase >= kFlashSize) {
        abort();
    }
    return &g_flash[address - kFlashBase];
}

void flashFailPageAt(uint32_t address) {
    g_failPage = address;
}

int flashWriteCount() {
    return g_writes;
}

int flashPagesWritten() {
    return g_pages;
}

void heapFail(bool fail) {
    g_heapFail = fail;
}

int heapBlocksInUse() {
    return static_cast<int>(g_blocks.size());
}

void logClear() {
    g_texts.clear();
    g_levels.clear();
}

const std::vector<std::string> &logTexts() {
    return g_texts;
}

std::string logJoined() {
    std::string all;
    for (const std::string &t : g_texts) {
        all += t;
    }
    return all;
}

std::string logAtLevel(int level) {
    std::string all;
    for (size_t i = 0; i < g_texts.size(); i++) {
        if (g_levels[i] == level) {
            all += g_texts[i];
        }
    }
    return all;
}

void setVirtualChannelRates(const std::vector<int> &rates) {
    g_virtual.clear();
    for (int r : rates) {
        VirtualChannel vc;
        memset(&vc, 0, sizeof(vc));
        vc.config.sampleRate = static_cast<uint16_t>(r);
        g_virtual.push_back(vc);
    }
}

}  // namespace fake

size_t get_virtual_channel_count(void) {
    return g_virtual.size();
}

// The pointer refers into g_virtual, so the next setVirtualChannelRates invalidates it.
VirtualChannel *get_virtual_channel(size_t id) {
    return id < g_virtual.size() ? &g_virtual[id] : NULL;
}

// The record writer's page order is the memory module's (tested on the board's
// flash model); here a record is written as one region.
memory_flash_result_t memory_flash_record(uint32_t address, const void *data, unsigned int length,
                                          unsigned int, unsigned int) {
    return memory_flash_region(address, data, length);
}

// No checksums are stored here: every record is checked by range.
int memory_check_record(uint32_t, unsigned int, const char *) {
    return MEMORY_CHECK_NONE;
}

const void *memory_region(uint32_t address) {
    return fake::flashAt(address);
}

memory_flash_result_t memory_flash_region(uint32_t address, const void *data, unsigned int length) {
    g_writes++;
    const uint8_t *src = static_cast<const uint8_t *>(data);
    // Rounds up to whole pages: with 256-byte pages, 3296 bytes take 13. An empty write still
    // erases one page.
    unsigned int pages = length == 0 ? 1 : (length + MEMORY_PAGE_SIZE - 1) / MEMORY_PAGE_SIZE;
    for (unsigned int i = 0; i < pages; i++) {
        uint32_t page = address + i * MEMORY_PAGE_SIZE;
        uint8_t *dest = fake::flashAt(page);
        // The erase comes before the failure check, so a failing page is left at 0xFF while
        // earlier pages hold new data and later ones keep the old.
        memset(dest, 0xFF, MEMORY_PAGE_SIZE);
        if (g_failPage != 0 && page == g_failPage) {
            return MEMORY_FLASH_WRITE_ERROR;
        }
        unsigned int offset = i * MEMORY_PAGE_SIZE;
        // The last page may be partial: 3296 - 12 * 256 leaves 224 bytes, and the other 32 stay
        // 0xFF.
        unsigned int n = length - offset < MEMORY_PAGE_SIZE ? length - offset : MEMORY_PAGE_SIZE;
        memcpy(dest, src + offset, n);
        g_pages++;
    }
    return MEMORY_FLASH_SUCCESS;
}

void *pvPortMalloc(size_t size) {
    if (g_heapFail) {
        return NULL;
    }
    void *block = malloc(size);
    // Fresh heap blocks hold leftovers, not zeros.
    memset(block, 0xA5, size);
    g_blocks.insert(block);
    return block;
}

// Plenty, or none while allocations fail.
size_t xPortGetFreeHeapSize(void) {
    return g_heapFail ? 0 : size_t(1) << 20;
}

void vPortFree(void *block) {
    if (block == NULL) {
        return;
    }
    // erase returns 1 only for a block that is still live, so a double free or a foreign pointer
    // aborts the test.
    if (g_blocks.erase(block) != 1) {
        abort();
    }
    free(block);
}

static int store(enum log_level level, const char *text) {
    if (text == NULL || level > INFO) {
        return 0;
    }
    g_texts.push_back(text);
    g_levels.push_back(level);
    return static_cast<int>(strlen(text) + 1);
}

int printk(enum log_level level, const char *msg) {
    return store(level, msg);
}

int printk_int(enum log_level level, int value) {
    char buf[16];
    // The longest 32-bit value, -2147483648, needs 12 bytes with its terminator.
    modp_itoa10(value, buf);
    return store(level, buf);
}

int printk_int_msg(enum log_level level, const char *msg, int value) {
    return printk(level, msg) + printk_int(level, value) + printk(level, "\r\n");
}

int printk_str_msg(enum log_level level, const char *msg, const char *value) {
    return printk(level, msg) + printk(level, value) + printk(level, "\r\n");
}
