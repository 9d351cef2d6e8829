// The emulated board's SD card: each file of the card's root directory is a
// file in the directory sdcard/ of the data directory (DATA/sdcard, which
// scripts/emulate makes), reached through semihosting. As on the host board,
// data is kept in the file object's sector buffer and goes to the host file
// when the sector fills and at each flush, so another program sees it there as
// soon as the firmware flushes. The card is always present and writable; the
// host files keep the host's modification times (semihosting cannot set them).
#include <stddef.h>
#include <string.h>

#include "sdcard_device.h"
#include "semihost.h"

using namespace emulated;

namespace {

SdFileSystem *g_mounted = nullptr;
uint32_t g_mountId = 0;
bool g_cardInitialised = false;

bool is_name_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Checks an 8.3 name of the root directory ("0:" and "/" in front are allowed)
// and returns the bare name, or nullptr.
const char *bare_name(const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    if (name[0] == '0' && name[1] == ':') {
        name += 2;
    }
    if (name[0] == '/') {
        name += 1;
    }
    size_t base = 0, ext = 0;
    bool dot = false;
    for (const char *p = name; *p; ++p) {
        if (*p == '.') {
            if (dot || base == 0) {
                return nullptr;
            }
            dot = true;
        } else if (!is_name_char(*p)) {
            return nullptr;
        } else if (dot) {
            ++ext;
        } else {
            ++base;
        }
    }
    if (base == 0 || base > 8 || ext > 3 || (dot && ext == 0)) {
        return nullptr;
    }
    return name;
}

bool file_usable(const SdFile *file) {
    return file != nullptr && file->handle >= 0 && g_mounted != nullptr &&
           file->mountId == g_mountId;
}

SdResult write_out(SdFile *file) {
    if (file->pending > 0) {
        if (!semihost_write(file->handle, file->buffer, file->pending)) {
            file->error = 1;
            return SD_DISK_ERR;
        }
        file->pending = 0;
    }
    return SD_OK;
}

SdResult sync_file(SdFile *file) {
    if (file->error) {
        return SD_INT_ERR;
    }
    const SdResult res = write_out(file);
    if (res == SD_OK) {
        file->written = 0;
    }
    return res;
}

}  // namespace

extern "C" {

SdResult f_mount(SdFileSystem *fs, const char *drive, uint8_t) {
    if (drive == nullptr ||
        (strcmp(drive, "0") != 0 && strcmp(drive, "0:") != 0 && strcmp(drive, "") != 0)) {
        return SD_INVALID_DRIVE;
    }
    if (g_mounted != nullptr) {
        g_mounted->mounted = 0;
    }
    g_mounted = nullptr;
    ++g_mountId;
    if (fs == nullptr) {
        return SD_OK;
    }
    fs->mounted = 1;
    g_mounted = fs;
    return SD_OK;
}

SdResult f_open(SdFile *file, const char *name, uint8_t mode) {
    if (file == nullptr) {
        return SD_INVALID_OBJECT;
    }
    file->handle = -1;
    if (g_mounted == nullptr) {
        return SD_NOT_ENABLED;
    }
    const char *bare = bare_name(name);
    if (bare == nullptr) {
        return SD_INVALID_NAME;
    }
    char path[8 + SD_NAME_LENGTH + 1] = "sdcard/";
    strcat(path, bare);
    // Whether the file is there, and how long.
    long size = -1;
    const int probe = semihost_open(path, kOpenRead);
    if (probe >= 0) {
        size = semihost_length(probe);
        semihost_close(probe);
        if (size < 0) {
            return SD_DISK_ERR;
        }
    }
    SemihostMode how;
    switch (mode) {
        case SD_MODE_CREATE_NEW:
            if (size >= 0) {
                return SD_EXIST;
            }
            how = kOpenWrite;
            break;
        case SD_MODE_WRITE_EXISTING:
            if (size < 0) {
                return SD_NO_FILE;
            }
            how = kOpenAppend;
            break;
        case SD_MODE_CREATE_ALWAYS:
            how = kOpenWrite;
            size = 0;
            break;
        default:
            return SD_DENIED;
    }
    const int handle = semihost_open(path, how);
    if (handle < 0) {
        return SD_DENIED;
    }
    file->handle = handle;
    file->mountId = g_mountId;
    file->size = size < 0 ? 0u : uint32_t(size);
    file->pending = 0;
    file->error = 0;
    file->written = 0;
    strncpy(file->name, bare, SD_NAME_LENGTH);
    file->name[SD_NAME_LENGTH] = '\0';
    return SD_OK;
}

int f_puts(const char *text, SdFile *file) {
    if (text == nullptr || !file_usable(file) || file->error) {
        return -1;
    }
    // The text goes into the sector buffer a piece at a time, each piece up to
    // the sector's end; a full sector goes to the card.
    const size_t length = strlen(text);
    size_t done = 0;
    while (done < length) {
        size_t piece = SD_SECTOR_SIZE - file->pending;
        if (piece > length - done) {
            piece = length - done;
        }
        memcpy(file->buffer + file->pending, text + done, piece);
        file->pending = uint16_t(file->pending + piece);
        file->size += uint32_t(piece);
        file->written = 1;
        done += piece;
        if (file->pending == SD_SECTOR_SIZE && write_out(file) != SD_OK) {
            return -1;
        }
    }
    return int(length);
}

SdResult f_sync(SdFile *file) {
    if (!file_usable(file)) {
        return SD_INVALID_OBJECT;
    }
    return sync_file(file);
}

SdResult f_close(SdFile *file) {
    if (file == nullptr || file->handle < 0) {
        return SD_INVALID_OBJECT;
    }
    SdResult res = SD_INVALID_OBJECT;  // unmounted under the file: buffered data is lost
    if (file_usable(file)) {
        res = sync_file(file);
    }
    semihost_close(file->handle);
    file->handle = -1;
    return res;
}

void sdcard_device_init_hardware(void) {
    g_cardInitialised = false;
}

uint8_t sdcard_device_init(void) {
    g_cardInitialised = true;
    return 0;
}

uint8_t sdcard_device_status(void) {
    return g_cardInitialised ? 0 : SD_STATUS_NOINIT;
}

}  // extern "C"
