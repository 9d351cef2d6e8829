#include "sdcard.h"

#include <stddef.h>

#include "dateTime.h"
#include "gps.h"
#include "kernel.h"
#include "printk.h"
#include "spi.h"
#include "taskUtil.h"
#include "watchdog.h"

// The GPS module may be left out of a build (tests of the card alone); time
// stamps are then never set.
millis_t getLastFix(void) __attribute__((weak));
void getDateTimeFromEpochMillis(DateTime *dt, millis_t millis) __attribute__((weak));
bool isValidDateTime(DateTime dt) __attribute__((weak));

namespace {

const char kDrive[] = "0";
const char kTestFileName[] = "test1.txt";
const char kTestLine[] = "The quick brown fox jumped over the lazy dog\n";
// What the card takes for a test line: its bytes over the bus, and with a flush
// the sector and the directory entry written (a card's write latency).
const uint32_t kTestLineUs = 50;
const uint32_t kTestFlushUs = 2000;

SdFileSystem *g_fatFs = NULL;
int g_cardOwner = SDCARD_OWNER_NONE;

}  // namespace

// Runs once at start-up, before the scheduler starts and before any other user
// of the bus exists.
void InitFSHardware(void) {
    // The file system object of an earlier run was in RAM: it is gone.
    g_fatFs = NULL;
    sdcard_device_init_hardware();
}

int InitFS(void) {
    if (g_fatFs == NULL) {
        g_fatFs = (SdFileSystem *)pvPortMalloc(sizeof(SdFileSystem));
        if (g_fatFs == NULL) {
            printk(ERR, "sdcard: FatFS init fail\r\n");
            return -1;
        }
        g_fatFs->mounted = 0;
    }
    lock_spi();
    vPortEnterCritical();
    const uint8_t status = sdcard_device_init();
    vPortExitCritical();
    unlock_spi();
    if (status != 0) {
        printk(ERR, "sdcard: Disk init fail\r\n");
        return status;
    }
    lock_spi();
    const int res = f_mount(g_fatFs, kDrive, 1);
    unlock_spi();
    return res;
}

int UnmountFS(void) {
    lock_spi();
    const int res = f_mount(NULL, kDrive, 1);
    unlock_spi();
    return res;
}

int fs_open(SdFile *file, const char *name, uint8_t mode) {
    lock_spi();
    const int res = f_open(file, name, mode);
    unlock_spi();
    return res;
}

int fs_puts(const char *text, SdFile *file) {
    lock_spi();
    const int res = f_puts(text, file);
    unlock_spi();
    return res;
}

int fs_sync(SdFile *file) {
    lock_spi();
    const int res = f_sync(file);
    unlock_spi();
    return res;
}

int fs_close(SdFile *file) {
    lock_spi();
    const int res = f_close(file);
    unlock_spi();
    return res;
}

int sdcard_claim(int owner) {
    vPortEnterCritical();
    int claimed = 0;
    if (g_cardOwner == SDCARD_OWNER_NONE || g_cardOwner == owner) {
        g_cardOwner = owner;
        claimed = 1;
    }
    vPortExitCritical();
    return claimed;
}

void sdcard_release(int owner) {
    vPortEnterCritical();
    if (g_cardOwner == owner) {
        g_cardOwner = SDCARD_OWNER_NONE;
    }
    vPortExitCritical();
}

int sdcard_owner(void) {
    return g_cardOwner;
}

uint32_t get_fattime(void) {
    if (getLastFix == NULL || getDateTimeFromEpochMillis == NULL || isValidDateTime == NULL) {
        return 0;
    }
    const millis_t lastFix = getLastFix();
    if (lastFix <= 0) {
        return 0;
    }
    DateTime dt;
    getDateTimeFromEpochMillis(&dt, lastFix);
    if (!isValidDateTime(dt) || dt.year < 1980 || dt.year > 2107) {
        return 0;
    }
    return ((uint32_t)(dt.year - 1980) << 25) | ((uint32_t)dt.month << 21) |
           ((uint32_t)dt.day << 16) | ((uint32_t)dt.hour << 11) | ((uint32_t)dt.minute << 5) |
           ((uint32_t)dt.second >> 1);
}

namespace {

void put_text(Serial *serial, const char *text) {
    serial->put_s(text);
}

// The result of one step, after its label, unless quiet.
void put_step_result(Serial *serial, int result, int quiet) {
    if (!quiet) {
        put_int(serial, result);
        put_text(serial, "\r\n");
    }
}

// Writes the end of the test and returns nothing more to do.
void finish_test(Serial *serial, int result, int quiet) {
    if (quiet) {
        put_text(serial, result == 0 ? "1" : "0");
    } else if (result == 0) {
        put_text(serial, "SUCCESS");
    } else {
        put_text(serial, "ERROR");
        put_int(serial, result);
        put_text(serial, "\r\n");
    }
}

int run_write_test(Serial *serial, SdFile *file, int lines, int doFlush, int quiet) {
    if (!quiet) {
        put_text(serial, "Test Write: Lines: ");
        put_int(serial, lines);
        put_text(serial, "\r\n");
        put_text(serial, "Flushing Enabled: ");
        put_int(serial, doFlush);
        put_text(serial, "\r\n");
        put_text(serial, "Card Init... ");
    }
    int res = InitFS();
    if (res != 0) {
        return res;
    }
    if (!quiet) {
        put_text(serial, "0");
        put_text(serial, "\r\n");
        put_text(serial, "Opening File... ");
    }
    res = fs_open(file, kTestFileName, SD_MODE_CREATE_ALWAYS);
    put_step_result(serial, res, quiet);
    if (res != 0) {
        return res;
    }
    if (!quiet) {
        put_text(serial, "Writing file..");
    }
    const uint32_t startTicks = getCurrentTicks();
    for (int i = 1; i <= lines; ++i) {
        const int written = fs_puts(kTestLine, file);
        if (doFlush) {
            fs_sync(file);
        }
        if (written == -1) {
            if (!quiet) {
                put_text(serial, "failed writing at line ");
            }
            put_int(serial, i);
            put_text(serial, "(");
            put_int(serial, -1);
            put_text(serial, ")");
            put_text(serial, "\r\n");
            // The file is closed so its handle is not kept; the result stays -1.
            fs_close(file);
            return -1;
        }
        watchdog_reset();
        // The card is busy meanwhile: let that time pass.
        vTaskPreemptionPoint(doFlush ? kTestLineUs + kTestFlushUs : kTestLineUs);
    }
    if (!quiet) {
        put_text(serial, "Ticks to write: ");
        put_int(serial, (int)(getCurrentTicks() - startTicks));
        put_text(serial, "\r\n");
        put_text(serial, "Closing... ");
    }
    res = fs_close(file);
    put_step_result(serial, res, quiet);
    if (res != 0) {
        return res;
    }
    if (!quiet) {
        put_text(serial, "Unmounting... ");
    }
    res = UnmountFS();
    put_step_result(serial, res, quiet);
    return res;
}

}  // namespace

void TestSDWrite(Serial *serial, int lines, int doFlush, int quiet) {
    if (serial == NULL) {
        return;
    }
    if (!sdcard_claim(SDCARD_OWNER_TEST)) {
        if (!quiet) {
            put_text(serial, "SD card in use by logging\r\n");
        }
        finish_test(serial, -1, quiet);
        return;
    }
    SdFile *file = (SdFile *)pvPortMalloc(sizeof(SdFile));
    if (file == NULL) {
        put_text(serial, quiet ? "0" : "could not allocate file object\r\n");
        sdcard_release(SDCARD_OWNER_TEST);
        return;
    }
    file->handle = -1;
    const int result = run_write_test(serial, file, lines, doFlush, quiet);
    finish_test(serial, result, quiet);
    vPortFree(file);
    sdcard_release(SDCARD_OWNER_TEST);
}
