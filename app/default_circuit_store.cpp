/*
 * Loads the bundled circuit by playing a host that uploads it: an in-memory serial port takes the
 * place of a real one, and the API dispatcher writes its reply into a string. Arming looks at the
 * flash image first and registers the upload only if the track region looks erased. The upload
 * runs later, from the GPS port's first set-up, and checks the database again before it writes.
 */
#include "default_circuit_store.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "api.h"
#include "default_circuit.h"
#include "flash_board.h"
#include "gps_board.h"
#include "memory.h"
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

void store_default_circuit() {
    const Tracks *tracks = get_tracks();
    if (tracks == nullptr || tracks->count != 0) {
        // Not the empty database a fresh start prepares: leave it alone.
        fprintf(stderr,
                "twp: the bundled circuit was not stored: the track database is not "
                "the empty one of a fresh start\n");
        return;
    }
    std::string request = gpsboard::default_circuit_upload_request();
    // The dispatcher takes a writable char pointer, so it gets its own copy, terminator included.
    std::unique_ptr<char[]> line(new char[request.size() + 1]);
    memcpy(line.get(), request.c_str(), request.size() + 1);
    g_captured.clear();
    process_api(&g_captureSerial, line.get(), request.size() + 1);
    // Set whatever the reply says; success is judged separately below.
    g_stored = true;
    g_reply = g_captured;
    if (g_captured.find("\"rc\":1") == std::string::npos) {
        fprintf(stderr, "twp: the bundled circuit was not stored: %s\n", g_captured.c_str());
    }
}

}  // namespace

void default_circuit_store_arm(void) {
    gps_board_on_first_setup(track_region_erased() ? store_default_circuit : nullptr);
}

bool default_circuit_stored(void) {
    return g_stored;
}

const std::string &default_circuit_reply(void) {
    return g_reply;
}
