#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <mutex>

#include "board_core.h"
#include "flash_board.h"
#include "memory_device.h"

namespace {

// One lock over open, close and every whole write, so two writes never
// interleave and readers of the test API see whole writes.
std::mutex g_lock;
uint8_t *g_image = nullptr;
int g_fd = -1;  // -1: the image lives in g_memory
uint8_t g_memory[FLASH_SIZE_BYTES];
std::bitset<FLASH_PAGE_COUNT> g_failing;
uint32_t g_pagesWritten = 0;
int64_t g_pagesBeforeCut = -1;  // -1: no power cut pending
bool g_cutEndsProcess = false;

// The mapping is written back before it is unmapped, and the descriptor is synced before it
// closes. For a memory image only the pointer is dropped.
void release_locked() {
    if (g_fd >= 0) {
        msync(g_image, FLASH_SIZE_BYTES, MS_SYNC);
        munmap(g_image, FLASH_SIZE_BYTES);
        fsync(g_fd);
        close(g_fd);
        g_fd = -1;
    }
    g_image = nullptr;
}

void open_memory_locked() {
    release_locked();
    memset(g_memory, 0xFF, sizeof g_memory);
    g_image = g_memory;
    g_failing.reset();
    g_pagesBeforeCut = -1;
    g_pagesWritten = 0;
}

// Lets reads and writes work without an explicit open; never returns null.
uint8_t *image_locked() {
    if (!g_image) {
        open_memory_locked();
    }
    return g_image;
}

// Extends the file to the image size with erased bytes.
bool extend_erased(int fd, off_t from) {
    static uint8_t erased[4096];
    memset(erased, 0xFF, sizeof erased);
    off_t at = from;
    while (at < off_t(FLASH_SIZE_BYTES)) {
        size_t chunk = sizeof erased;
        // The last chunk is cut to end at the image size: a file of 260000 bytes needs 2144 more,
        // not 4096.
        if (size_t(FLASH_SIZE_BYTES - at) < chunk) {
            chunk = size_t(FLASH_SIZE_BYTES - at);
        }
        ssize_t written = pwrite(fd, erased, chunk, at);
        if (written <= 0) {
            return false;
        }
        // pwrite may write less than asked, so the position moves by what was really written.
        at += written;
    }
    return true;
}

// The length is bounded before it is subtracted, so nothing wraps around. At 0x13FFFF the offset
// is 262143: length 1 fits, length 2 does not.
bool in_flash(uint32_t address, size_t length) {
    return address >= FLASH_BASE_ADDRESS && length <= FLASH_SIZE_BYTES &&
           address - FLASH_BASE_ADDRESS <= FLASH_SIZE_BYTES - length;
}

}  // namespace

int flash_board_open(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_size < off_t(FLASH_SIZE_BYTES) && !extend_erased(fd, st.st_size))) {
        close(fd);
        return -1;
    }
    // An image of another size is no image of this flash: a short one (cut off)
    // is completed with erased flash, of a longer one only the flash's part is
    // used (the rest is left as it is). Either is said, as the stores in it may
    // then read as damaged.
    if (st.st_size > 0 && st.st_size < off_t(FLASH_SIZE_BYTES)) {
        fprintf(stderr,
                "twp: flash image %s was %lld bytes, not %u: completed with erased flash\n",
                path, (long long)st.st_size, FLASH_SIZE_BYTES);
    } else if (st.st_size > off_t(FLASH_SIZE_BYTES)) {
        fprintf(stderr, "twp: flash image %s is %lld bytes: only its first %u are the flash\n",
                path, (long long)st.st_size, FLASH_SIZE_BYTES);
    }
    void *map = mmap(nullptr, FLASH_SIZE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        release_locked();
        g_image = static_cast<uint8_t *>(map);
        g_fd = fd;
        g_failing.reset();
        g_pagesBeforeCut = -1;
        g_pagesWritten = 0;
    }
    board_add_stop_hook(flash_board_sync);
    return 0;
}

void flash_board_open_memory(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    open_memory_locked();
}

void flash_board_open_memory_image(const void *image, size_t length) {
    std::lock_guard<std::mutex> guard(g_lock);
    open_memory_locked();
    if (image && length) {
        // An image longer than the flash is cut to its size; a shorter one leaves the rest erased.
        memcpy(g_memory, image, length < FLASH_SIZE_BYTES ? length : FLASH_SIZE_BYTES);
    }
}

void flash_board_sync(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_fd >= 0) {
        msync(g_image, FLASH_SIZE_BYTES, MS_SYNC);
        fsync(g_fd);
    }
}

void flash_board_close(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    release_locked();
}

void flash_board_fail_page(uint32_t page) {
    if (page < FLASH_PAGE_COUNT) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_failing.set(page);
    }
}

void flash_board_clear_failures(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_failing.reset();
    g_pagesBeforeCut = -1;
}

void flash_board_cut_after_pages(uint32_t pages) {
    std::lock_guard<std::mutex> guard(g_lock);
    // With 0 the very next page command fails.
    g_pagesBeforeCut = pages;
}

void flash_board_power_cut_ends_process(int ends) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_cutEndsProcess = ends != 0;
}

uint32_t flash_board_pages_written(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_pagesWritten;
}

int flash_board_read(uint32_t address, void *out, size_t length) {
    // A null `out` is accepted only when there is nothing to copy.
    if (!in_flash(address, length) || (length && !out)) {
        return -1;
    }
    if (length) {
        std::lock_guard<std::mutex> guard(g_lock);
        memcpy(out, image_locked() + (address - FLASH_BASE_ADDRESS), length);
    }
    return 0;
}

const void *memory_device_region(uint32_t address) {
    if (!in_flash(address, 1)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    // The caller reads the live image through this pointer without the lock, so later page writes
    // show through it. With a file image it is good only until that image is closed or replaced.
    return image_locked() + (address - FLASH_BASE_ADDRESS);
}

memory_flash_result_t memory_device_flash_region(uint32_t address, const void *data,
                                                 unsigned int length) {
    // A length below one page still writes one page.
    uint32_t pages = length == 0 ? 1 : (length + MEMORY_PAGE_SIZE - 1) / MEMORY_PAGE_SIZE;
    if (address % MEMORY_PAGE_SIZE != 0 || (length && !data) ||
        !in_flash(address, size_t(pages) * MEMORY_PAGE_SIZE)) {
        return MEMORY_FLASH_WRITE_ERROR;
    }
    const uint8_t *source = static_cast<const uint8_t *>(data);
    std::lock_guard<std::mutex> guard(g_lock);
    uint8_t *image = image_locked();
    uint32_t firstPage = (address - FLASH_BASE_ADDRESS) / MEMORY_PAGE_SIZE;
    for (uint32_t i = 0; i < pages; ++i) {
        uint32_t page = firstPage + i;
        ++g_pagesWritten;
        if (g_pagesBeforeCut == 0) {
            if (g_cutEndsProcess) {
                board_run_power_loss_hooks();
                _exit(FLASH_BOARD_POWER_CUT_STATUS);
            }
            return MEMORY_FLASH_WRITE_ERROR;  // no power: nothing is touched
        }
        if (g_pagesBeforeCut > 0) {
            --g_pagesBeforeCut;
        }
        if (g_failing.test(page)) {
            // The controller reports a lock error before it touches the page.
            return MEMORY_FLASH_WRITE_ERROR;
        }
        // The page is erased, then programmed with the part of the record that
        // falls in it; bytes past the record stay erased.
        uint8_t *target = image + size_t(page) * MEMORY_PAGE_SIZE;
        size_t offset = size_t(i) * MEMORY_PAGE_SIZE;
        size_t count = length > offset ? length - offset : 0;
        if (count > MEMORY_PAGE_SIZE) {
            count = MEMORY_PAGE_SIZE;
        }
        memset(target, 0xFF, MEMORY_PAGE_SIZE);
        if (count) {
            memcpy(target, source + offset, count);
        }
    }
    return MEMORY_FLASH_SUCCESS;
}
