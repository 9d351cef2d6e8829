// The host board's SD card: each file of the card's root directory is a file in
// a host directory. Data is buffered per file object in one sector and written
// to the host file when the sector fills and at each flush, so another program
// sees it there as soon as the firmware flushes.
//
// Gathering (sdcard_board_gather_sectors, fast runs): the sectors that fill are
// kept per file on the host side and go to the host file in writes of up to
// kGatherBytes, instead of one host write a sector. What has reached the card
// still reaches the host file: at each flush and close, when the run ends
// (a stop hook), at a power cut (a power-loss hook) and at a board reset. A
// host write that fails is reported by the call that makes it.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "board_core.h"
#include "board_lock.h"
#include "board_options.h"
#include "kernel_host.h"
#include "sdcard_device.h"
#include "sdcard_board.h"

namespace {

std::atomic<int> g_state{SD_CARD_PRESENT};
std::atomic<int64_t> g_writeBudget{-1};
// Guards the directory, the mount and the open handles. The firmware takes it on
// every write, other threads (tests, the front end) now and then, so a spin lock
// serves: a wait lasts at most one call into the host file system.
BoardSpinLock g_lock;
std::string g_dir;
SdFileSystem *g_mounted = nullptr;
uint32_t g_mountId = 0;
bool g_cardInitialised = false;
std::set<int> g_openHandles;
std::atomic<bool> g_gather{false};
// Full sectors not yet written to the host file, by handle.
std::map<int, std::vector<uint8_t>> g_gathered;
constexpr size_t kGatherBytes = 64 * 1024;

// The caller must hold g_lock, because g_dir may be replaced by another thread.
std::string card_dir_locked(void) {
    if (!g_dir.empty()) {
        return g_dir;
    }
    return board_data_path("sdcard");
}

bool card_present(void) {
    return g_state.load() != SD_CARD_MISSING;
}

bool is_name_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // strchr would also match a terminating zero; the caller's loop ends before passing one.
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
    // Counts the characters before and after the dot. "0:/LOG.TXT" loses its first three
    // characters and gives base 3 and ext 3. A second dot, a leading dot (so ".." too) and a
    // further slash are refused, which keeps the name inside the card directory. The result points
    // into the caller's string.
    size_t base = 0;
    size_t ext = 0;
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

// Whether the card takes `bytes` more bytes now; uses up the failure budget.
bool card_takes(size_t bytes) {
    const int state = g_state.load();
    if (state != SD_CARD_PRESENT) {
        return false;
    }
    int64_t budget = g_writeBudget.load();
    if (budget >= 0) {
        // A request that does not fit is refused whole and empties the budget, so later ones fail
        // too. With 600 left, a write of 512 leaves 88, and the next 512 is refused and leaves 0.
        if ((int64_t)bytes > budget) {
            g_writeBudget.store(0);
            return false;
        }
        g_writeBudget.store(budget - (int64_t)bytes);
    }
    return true;
}

bool host_write(int handle, const uint8_t *data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(handle, data + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

// Writes the sectors gathered for `handle` to the host file.
bool write_gathered(int handle) {
    auto it = g_gathered.find(handle);
    if (it == g_gathered.end() || it->second.empty()) {
        return true;
    }
    const bool ok = host_write(handle, it->second.data(), it->second.size());
    it->second.clear();
    return ok;
}

void write_all_gathered(void) {
    std::lock_guard<BoardSpinLock> guard(g_lock);
    for (auto &entry : g_gathered) {
        write_gathered(entry.first);
    }
}

// The file's buffered bytes go to the card: a full sector may be gathered, a
// flush takes what is gathered with it.
SdResult write_out(SdFile *file, bool flush) {
    if (file->pending > 0) {
        if (!card_takes(file->pending)) {
            file->error = 1;
            return SD_DISK_ERR;
        }
        const bool sector = file->pending == SD_SECTOR_SIZE;
        if (g_gather.load(std::memory_order_relaxed)) {
            std::vector<uint8_t> &gathered = g_gathered[file->handle];
            gathered.insert(gathered.end(), file->buffer, file->buffer + file->pending);
            file->pending = 0;
            if (!flush && sector && gathered.size() < kGatherBytes) {
                return SD_OK;
            }
        } else {
            if (!write_gathered(file->handle) ||
                !host_write(file->handle, file->buffer, file->pending)) {
                file->error = 1;
                return SD_DISK_ERR;
            }
            file->pending = 0;
            return SD_OK;
        }
    }
    if (!write_gathered(file->handle)) {
        file->error = 1;
        return SD_DISK_ERR;
    }
    return SD_OK;
}

// Sets the host file's modification time from a FAT time stamp (UTC).
void stamp(int handle, uint32_t fattime) {
    // A time stamp of 0 leaves the host's own modification time in place.
    if (fattime == 0) {
        return;
    }
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, while FAT counts from 1980 and 1. Year
    // field 44 becomes 124 (2024), month field 5 becomes 4 (May), and second field 10 becomes 20,
    // as FAT stores seconds in steps of two.
    tm.tm_year = (int)((fattime >> 25) & 0x7F) + 1980 - 1900;
    tm.tm_mon = (int)((fattime >> 21) & 0x0F) - 1;
    tm.tm_mday = (int)((fattime >> 16) & 0x1F);
    tm.tm_hour = (int)((fattime >> 11) & 0x1F);
    tm.tm_min = (int)((fattime >> 5) & 0x3F);
    tm.tm_sec = (int)(fattime & 0x1F) * 2;
    const time_t t = timegm(&tm);
    if (t == (time_t)-1) {
        return;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    futimens(handle, times);
}

SdResult sync_locked(SdFile *file) {
    if (file->error) {
        return SD_INT_ERR;
    }
    const SdResult res = write_out(file, true);
    if (res != SD_OK) {
        return res;
    }
    if (file->written) {
        stamp(file->handle, get_fattime());
        file->written = 0;
    }
    return SD_OK;
}

void release_handle(SdFile *file) {
    // Sectors that reached the card stay on it, whatever becomes of the file.
    write_gathered(file->handle);
    g_gathered.erase(file->handle);
    close(file->handle);
    g_openHandles.erase(file->handle);
    file->handle = -1;
}

}  // namespace

SdResult f_mount(SdFileSystem *fs, const char *drive, uint8_t mountNow) {
    if (drive == nullptr ||
        (strcmp(drive, "0") != 0 && strcmp(drive, "0:") != 0 && strcmp(drive, "") != 0)) {
        return SD_INVALID_DRIVE;
    }
    std::lock_guard<BoardSpinLock> guard(g_lock);
    // The old mount ends before the new one is tried: if mounting then fails, nothing is mounted,
    // and files opened earlier are stale either way.
    if (g_mounted != nullptr) {
        g_mounted->mounted = 0;
    }
    g_mounted = nullptr;
    ++g_mountId;
    if (fs == nullptr) {
        return SD_OK;
    }
    fs->mounted = 0;
    // Without mountNow the card is not looked at here, so a missing card first shows up in f_open.
    if (mountNow) {
        if (!card_present()) {
            return SD_NOT_READY;
        }
        std::error_code ec;
        std::filesystem::create_directories(card_dir_locked(), ec);
        // The result of creating the directory is not used; what counts is whether a directory is
        // there afterwards.
        if (!std::filesystem::is_directory(card_dir_locked(), ec)) {
            return SD_DISK_ERR;
        }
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
    std::lock_guard<BoardSpinLock> guard(g_lock);
    if (g_mounted == nullptr) {
        return SD_NOT_ENABLED;
    }
    const char *bare = bare_name(name);
    if (bare == nullptr) {
        return SD_INVALID_NAME;
    }
    if (!card_present()) {
        return SD_NOT_READY;
    }
    if (g_state.load() == SD_CARD_PROTECTED) {
        return SD_WRITE_PROTECTED;
    }
    int flags = O_WRONLY | O_CLOEXEC;
    switch (mode) {
        case SD_MODE_CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case SD_MODE_WRITE_EXISTING:
            flags |= O_APPEND;
            break;
        case SD_MODE_CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        default:
            return SD_DENIED;
    }
    std::error_code ec;
    std::filesystem::create_directories(card_dir_locked(), ec);
    const std::string path = card_dir_locked() + "/" + bare;
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        switch (errno) {
            case EEXIST:
                return SD_EXIST;
            case ENOENT:
                return SD_NO_FILE;
            case EACCES:
            case EISDIR:
            case EROFS:
                return SD_DENIED;
            default:
                return SD_DISK_ERR;
        }
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return SD_DENIED;
    }
    g_openHandles.insert(fd);
    board_add_stop_hook(write_all_gathered);
    board_add_power_loss_hook(write_all_gathered);
    file->handle = fd;
    file->mountId = g_mountId;
    file->size = (uint32_t)st.st_size;
    file->pending = 0;
    file->error = 0;
    file->written = 0;
    strncpy(file->name, bare, SD_NAME_LENGTH);
    file->name[SD_NAME_LENGTH] = '\0';
    return SD_OK;
}

int f_puts(const char *text, SdFile *file) {
    if (text == nullptr) {
        return -1;
    }
    std::lock_guard<BoardSpinLock> guard(g_lock);
    if (!file_usable(file) || file->error) {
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
        file->pending = (uint16_t)(file->pending + piece);
        file->size += (uint32_t)piece;
        file->written = 1;
        done += piece;
        if (file->pending == SD_SECTOR_SIZE && write_out(file, false) != SD_OK) {
            return -1;
        }
    }
    return (int)length;
}

SdResult f_sync(SdFile *file) {
    std::lock_guard<BoardSpinLock> guard(g_lock);
    if (!file_usable(file)) {
        return SD_INVALID_OBJECT;
    }
    return sync_locked(file);
}

SdResult f_close(SdFile *file) {
    std::lock_guard<BoardSpinLock> guard(g_lock);
    if (file == nullptr || file->handle < 0) {
        return SD_INVALID_OBJECT;
    }
    if (!file_usable(file)) {
        // Unmounted under the file: the handle goes, buffered data is lost.
        release_handle(file);
        return SD_INVALID_OBJECT;
    }
    const SdResult res = sync_locked(file);
    // The handle is released even when the flush failed, so the caller gets the error once and
    // cannot retry the close.
    release_handle(file);
    return res;
}

void sdcard_device_init_hardware(void) {
    std::lock_guard<BoardSpinLock> guard(g_lock);
    g_cardInitialised = false;
}

uint8_t sdcard_device_init(void) {
    std::lock_guard<BoardSpinLock> guard(g_lock);
    g_cardInitialised = card_present();
    return g_cardInitialised ? 0 : (uint8_t)(SD_STATUS_NOINIT | SD_STATUS_NODISK);
}

// A missing card also reports as not initialised, whatever the flag says; protection is added on
// top of the other bits.
uint8_t sdcard_device_status(void) {
    std::lock_guard<BoardSpinLock> guard(g_lock);
    uint8_t status = 0;
    if (!card_present()) {
        status |= SD_STATUS_NODISK | SD_STATUS_NOINIT;
    } else if (!g_cardInitialised) {
        status |= SD_STATUS_NOINIT;
    }
    if (g_state.load() == SD_CARD_PROTECTED) {
        status |= SD_STATUS_PROTECT;
    }
    return status;
}

void sdcard_board_set_dir(const char *dir) {
    // Files already open stay where they were opened; the new directory counts from the next
    // f_open or mount. Null or an empty string selects the default directory again.
    std::lock_guard<BoardSpinLock> guard(g_lock);
    g_dir = dir ? dir : "";
}

std::string sdcard_board_dir(void) {
    std::lock_guard<BoardSpinLock> guard(g_lock);
    return card_dir_locked();
}

void sdcard_board_set_state(SdCardState state) {
    g_state.store(state);
    // Taking the card out forgets its initialisation, so after it is put back the status stays not
    // initialised until sdcard_device_init runs. The mount and the open files are kept.
    if (state == SD_CARD_MISSING) {
        std::lock_guard<BoardSpinLock> guard(g_lock);
        g_cardInitialised = false;
    }
}

SdCardState sdcard_board_state(void) {
    return (SdCardState)g_state.load();
}

bool sdcard_board_parse_state(const char *text, SdCardState *state) {
    static const struct {
        const char *name;
        SdCardState state;
    } kStates[] = {
        {"present", SD_CARD_PRESENT},
        {"missing", SD_CARD_MISSING},
        {"protected", SD_CARD_PROTECTED},
        {"failing", SD_CARD_FAILING},
    };
    if (text == nullptr) {
        return false;
    }
    // Names must match exactly, and *state is left untouched when none does.
    for (const auto &s : kStates) {
        if (strcmp(text, s.name) == 0) {
            *state = s.state;
            return true;
        }
    }
    return false;
}

void sdcard_board_fail_after(int64_t bytes) {
    // The budget is charged when a buffer is written out, not at each f_puts, so with 0 the
    // failure appears at the next full sector or flush.
    g_writeBudget.store(bytes < 0 ? -1 : bytes);
}

int sdcard_board_open_files(void) {
    std::lock_guard<BoardSpinLock> guard(g_lock);
    return (int)g_openHandles.size();
}

void sdcard_board_reset(void) {
    std::lock_guard<BoardSpinLock> guard(g_lock);
    for (int fd : g_openHandles) {
        write_gathered(fd);
        close(fd);
    }
    g_openHandles.clear();
    g_gathered.clear();
    if (g_mounted != nullptr) {
        g_mounted->mounted = 0;
    }
    g_mounted = nullptr;
    ++g_mountId;
    g_cardInitialised = false;
    g_state.store(SD_CARD_PRESENT);
    g_writeBudget.store(-1);
}

void sdcard_board_gather_sectors(bool on) {
    g_gather.store(on);
    if (!on) {
        write_all_gathered();
    }
}

// ---- Options ------------------------------------------------------------------

namespace {

bool sd_option(const char *value, std::string *error) {
    SdCardState state;
    if (!sdcard_board_parse_state(value, &state)) {
        *error = std::string("--sd takes present, missing, protected or failing, not ") + value;
        return false;
    }
    sdcard_board_set_state(state);
    return true;
}

}  // namespace

void sdcard_board_register(void) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // Nobody follows a fast run's log files sector by sector as they grow.
    board_add_boot_hook(
        [](uint64_t) { sdcard_board_gather_sectors(kernel_host_clock() == KERNEL_CLOCK_FAST); });
    board_add_option({"--sd",
                      "present|missing|protected|failing",
                      "the SD card:",
                      sd_option,
                      {{"present", "a working card (the default)"},
                       {"missing", "an empty socket"},
                       {"protected", "a card with its write-protect switch set"},
                       {"failing", "a card whose writes fail"}}});
}
