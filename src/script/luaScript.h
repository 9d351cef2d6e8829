// The script store: the user script in its own flash region, the default script,
// and the page-wise upload through a RAM staging copy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SCRIPT_MEMORY_LENGTH 10240
#define SCRIPT_TEXT_LENGTH (SCRIPT_MEMORY_LENGTH - 4)
#define SCRIPT_PAGE_SIZE 256
#define MAX_SCRIPT_PAGES (SCRIPT_MEMORY_LENGTH / SCRIPT_PAGE_SIZE)
#define MAGIC_NUMBER_SCRIPT_INIT 0xDECAFBADu

#define SCRIPT_ADD_MODE_IN_PROGRESS 1
#define SCRIPT_ADD_MODE_COMPLETE 2

#define DEFAULT_SCRIPT "function onTick() end"

typedef struct {
    char script[SCRIPT_TEXT_LENGTH];
    uint32_t magicInit;
} ScriptConfig;

static_assert(sizeof(ScriptConfig) == 10240, "ScriptConfig is a persisted record");
static_assert(offsetof(ScriptConfig, script) == 0);
static_assert(offsetof(ScriptConfig, magicInit) == 10236);
static_assert(MAX_SCRIPT_PAGES == 40);

// Start-up check: restores the default script when the stored image is not valid.
void initialize_script(void);
// Writes the default script; 0 when written, -1 without memory, else the flash error.
int flash_default_script(void);
// The stored script text, read in place; valid until the next write of the region.
const char *getScript(void);
// Stores one page of an upload; mode 2 also writes the image. 1 on success, 0 on failure.
int flashScriptPage(unsigned int page, const char *data, int mode);

// Called when the heap cannot hold a 10240-byte image (the upload's staging
// copy, the default image): frees what it can for it and returns nonzero when
// it freed something, so the allocation is tried again. The script runtime
// sets it; without one the allocation simply fails. It is asked in two steps:
// SCRIPT_ROOM_COLLECT, the script's garbage is collected and the script runs
// on; then, only if the image still does not fit, SCRIPT_ROOM_STOP, the
// interpreter is stopped (the store asks for a reload once the image is freed).
enum { SCRIPT_ROOM_COLLECT = 1, SCRIPT_ROOM_STOP = 2 };
typedef int (*script_image_room_fn)(int step);
void setScriptImageRoomHook(script_image_room_fn fn);
// Image allocations since start-up that failed while the hook was set (each
// counted in the kernel heap's failed requests too).
uint32_t script_image_failed_requests(void);

// The script runtime's reload request: 1 asks the script task to reload and restart
// the script, 0 withdraws the request.
extern volatile int g_shouldReloadScript;
void setShouldReloadScript(int reload);
int getShouldReloadScript(void);
// How many reloads have been requested since start-up (wraps).
uint32_t getReloadRequestCount(void);
