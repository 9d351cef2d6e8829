#include "luaScript.h"

#include <string.h>

#include "kernel.h"
#include "memory.h"
#include "printk.h"

// The last page holds the end of the text field and the magic number.
#define LAST_PAGE (MAX_SCRIPT_PAGES - 1)
#define LAST_PAGE_START (LAST_PAGE * SCRIPT_PAGE_SIZE)
#define LAST_PAGE_TEXT_BYTES (SCRIPT_TEXT_LENGTH - LAST_PAGE_START)

static_assert(LAST_PAGE_TEXT_BYTES == 252);

// The staging copy of an upload in progress; absent otherwise.
static ScriptConfig *g_scriptBuffer = NULL;

volatile int g_shouldReloadScript = 0;
// Every request counts, so the runtime can tell that one came while a call ran.
static volatile uint32_t g_reloadRequests = 0;

void setShouldReloadScript(int reload) {
    g_shouldReloadScript = reload ? 1 : 0;
    if (reload) {
        g_reloadRequests = g_reloadRequests + 1;
    }
}

uint32_t getReloadRequestCount(void) {
    return g_reloadRequests;
}

int getShouldReloadScript(void) {
    return g_shouldReloadScript;
}

static script_image_room_fn g_imageRoomHook = NULL;
// The hook stopped the interpreter for the image held now: once it is freed, the
// runtime is asked to reload, so the unit does not stay without a running script.
static int g_imageTookRoom = 0;
// Tries of an image that failed while the hook was set (each counted in the
// kernel heap's failed requests too).
static uint32_t g_imageFailedTries = 0;

uint32_t script_image_failed_requests(void) {
    return g_imageFailedTries;
}

void setScriptImageRoomHook(script_image_room_fn fn) {
    g_imageRoomHook = fn;
}

// A 10240-byte image from the heap. The running interpreter may hold what it
// needs (garbage of a script that stopped the collector, or live data); the hook
// then frees that, the garbage first, and the allocation is tried again.
static ScriptConfig *allocImage(void) {
    void *image = pvPortMalloc(sizeof(ScriptConfig));
    if (image == NULL && g_imageRoomHook != NULL) {
        g_imageFailedTries++;
    }
    for (int step = SCRIPT_ROOM_COLLECT;
         image == NULL && g_imageRoomHook != NULL && step <= SCRIPT_ROOM_STOP; step++) {
        if (g_imageRoomHook(step)) {
            g_imageTookRoom = g_imageTookRoom || step == SCRIPT_ROOM_STOP;
            image = pvPortMalloc(sizeof(ScriptConfig));
            g_imageFailedTries += image == NULL;
        }
    }
    return static_cast<ScriptConfig *>(image);
}

static void freeImage(ScriptConfig *image) {
    vPortFree(image);
    if (g_imageTookRoom) {
        g_imageTookRoom = 0;
        setShouldReloadScript(1);
    }
}

static const ScriptConfig *storedScript(void) {
    return static_cast<const ScriptConfig *>(memory_region(FLASH_SCRIPT_ADDRESS));
}

const char *getScript(void) {
    const ScriptConfig *stored = storedScript();
    // A write that stopped part way may leave the text without its end; the runtime
    // then gets the default script instead of reading past the region.
    if (stored->script[SCRIPT_TEXT_LENGTH - 1] != '\0') {
        return DEFAULT_SCRIPT;
    }
    return stored->script;
}

// The magic number is the record's validity field: a write cut short leaves it
// erased, and the next start restores the default script.
static int flash_script_image(const ScriptConfig *image) {
    return memory_flash_record(FLASH_SCRIPT_ADDRESS, image, sizeof(ScriptConfig),
                               offsetof(ScriptConfig, magicInit), sizeof(image->magicInit));
}

int flash_default_script(void) {
    printk(INFO, "flashing default script...");
    ScriptConfig *image = allocImage();
    if (image == NULL) {
        printk(INFO, "fail\r\n");
        return -1;
    }
    memset(image->script, 0, sizeof(image->script));
    image->magicInit = MAGIC_NUMBER_SCRIPT_INIT;
    memcpy(image->script, DEFAULT_SCRIPT, sizeof(DEFAULT_SCRIPT));
    image->script[SCRIPT_TEXT_LENGTH - 1] = '\0';
    int result = flash_script_image(image);
    freeImage(image);
    printk(INFO, result == 0 ? "win\r\n" : "fail\r\n");
    return result;
}

void initialize_script(void) {
    // A page upload in progress does not survive a reset (its buffer was in RAM).
    g_scriptBuffer = NULL;
    if (memory_check_record(FLASH_SCRIPT_ADDRESS, sizeof(ScriptConfig), "script") ==
            MEMORY_CHECK_BAD ||
        storedScript()->magicInit != MAGIC_NUMBER_SCRIPT_INIT) {
        flash_default_script();
    } else if (storedScript()->script[SCRIPT_TEXT_LENGTH - 1] != '\0') {
        // getScript gives the default script for it; say so once.
        printk(WARNING, "script: stored text has no end in its field: the default script runs\r\n");
    }
}

// Copies text into `dest` the way a bounded copy with zero fill does: up to the
// text's end or `size` characters, the rest of `dest` filled with NULs.
static void copyPage(char *dest, const char *text, size_t size) {
    size_t i = 0;
    if (text != NULL) {
        for (; i < size && text[i] != '\0'; i++) {
            dest[i] = text[i];
        }
    }
    for (; i < size; i++) {
        dest[i] = '\0';
    }
}

int flashScriptPage(unsigned int page, const char *data, int mode) {
    if (page >= MAX_SCRIPT_PAGES) {
        printk(ERR, "lua: invalid script index\r\n");
        return 0;
    }
    if (mode != SCRIPT_ADD_MODE_IN_PROGRESS && mode != SCRIPT_ADD_MODE_COMPLETE) {
        return 1;
    }
    if (g_scriptBuffer == NULL) {
        g_scriptBuffer = allocImage();
        if (g_scriptBuffer == NULL) {
            printk(ERR, "lua: script buffer alloc fail\r\n");
            return 0;
        }
        memcpy(g_scriptBuffer, storedScript(), sizeof(ScriptConfig));
        // Every image written from here ends its text inside the text field.
        g_scriptBuffer->script[SCRIPT_TEXT_LENGTH - 1] = '\0';
    }

    char *pageStart = g_scriptBuffer->script + page * SCRIPT_PAGE_SIZE;
    if (page == LAST_PAGE) {
        // The last byte of the text field stays NUL; the magic number is not touched.
        copyPage(pageStart, data, LAST_PAGE_TEXT_BYTES - 1);
        pageStart[LAST_PAGE_TEXT_BYTES - 1] = '\0';
    } else {
        copyPage(pageStart, data, SCRIPT_PAGE_SIZE);
    }
    if (mode == SCRIPT_ADD_MODE_IN_PROGRESS) {
        return 1;
    }

    printk(INFO, "lua: update complete, flashing: ");
    int result;
    if (flash_script_image(g_scriptBuffer) == 0) {
        printk(INFO, "win\r\n");
        result = 1;
    } else {
        printk(ERR, "fail\r\n");
        result = 0;
    }
    freeImage(g_scriptBuffer);
    g_scriptBuffer = NULL;
    return result;
}
