#include "default_circuit_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "api.h"
#include "board_core.h"
#include "default_circuit.h"
#include "flash_board.h"
#include "gps_board.h"
#include "memory.h"
#include "messaging.h"
#include "serial.h"
#include "tracks.h"

namespace {

bool g_stored = false;
std::string g_reply;

// A port that keeps what the dispatcher writes and reads nothing.
std::string g_captured;

void capture_put_c(char c) {
    g_captured.push_back(c);
}
void capture_put_s(const char *s) {
    g_captured.append(s);
}
void capture_init(unsigned int, unsigned int, unsigned int, unsigned int) {}
// Returns at once with no data instead of waiting, since no input will ever come.
int capture_get_c_wait(char *, size_t) {
    return 0;
}
char capture_get_c(void) {
    return 0;
}
int capture_get_line(char *s, int len) {
    // A zero-length buffer has no room even for the terminator.
    if (len > 0) {
        s[0] = '\0';
    }
    return 0;
}
int capture_get_line_wait(char *s, int len, size_t) {
    return capture_get_line(s, len);
}
void capture_flush(void) {}

Serial g_captureSerial = {capture_init,     capture_get_c_wait,    capture_get_c,
                          capture_get_line, capture_get_line_wait, capture_put_c,
                          capture_put_s,    capture_flush};

bool track_region_erased() {
    // Samples just the first 16 bytes; erased flash reads as 0xFF. A failed read counts as not
    // erased, so nothing is uploaded.
    uint8_t head[16];
    if (flash_board_read(FLASH_TRACKS_ADDRESS, head, sizeof head) != 0) {
        return false;
    }
    for (uint8_t b : head) {
        if (b != 0xFF) {
            return false;
        }
    }
    return true;
}

// The file that says the circuit is still due: made (and on the disk) before
// the first start writes anything, removed once the upload is acknowledged, so
// a first start cut short at any point has the next start store it.
std::string pending_path() {
    return board_data_path("circuit.pending");
}

bool make_pending() {
    const int fd = open(pending_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    fsync(fd);
    close(fd);
    return true;
}

void clear_pending() {
    unlink(pending_path().c_str());
}

void store_default_circuit() {
    const Tracks *tracks = get_tracks();
    if (tracks == nullptr || tracks->count != 0) {
        // Not the empty database a fresh start prepares: the upload of an
        // earlier start reached the flash before it was cut short, or the user
        // stored tracks since. Leave it alone.
        clear_pending();
        return;
    }
    std::string request = gpsboard::default_circuit_upload_request();
    std::unique_ptr<char[]> line(new char[request.size() + 1]);
    memcpy(line.get(), request.c_str(), request.size() + 1);
    g_captured.clear();
    process_api(&g_captureSerial, line.get(), request.size() + 1);
    g_stored = true;
    g_reply = g_captured;
    if (g_captured.find("\"rc\":1") == std::string::npos) {
        fprintf(stderr, "twp: the bundled circuit was not stored: %s\n", g_captured.c_str());
        return;
    }
    clear_pending();
}

}  // namespace

void default_circuit_store_arm(void) {
    bool due = access(pending_path().c_str(), F_OK) == 0;
    if (!due && track_region_erased()) {
        due = true;
        if (!make_pending()) {
            fprintf(stderr, "twp: cannot create %s: %s\n", pending_path().c_str(), strerror(errno));
        }
    }
    gps_board_on_first_setup(due ? store_default_circuit : nullptr);
}

bool default_circuit_stored(void) {
    return g_stored;
}

const std::string &default_circuit_reply(void) {
    return g_reply;
}
