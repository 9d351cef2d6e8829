// The diagnostic log: every text is stored with its NUL in one 1024-byte ring;
// a full ring gives up its oldest bytes. Each store of one text and each take
// of one chunk runs in a critical section, so tasks may log and drain at once.
#include "printk.h"

#include <string.h>

#include "kernel.h"
#include "modp_numtoa.h"
#include "ring_buffer.h"

namespace {

constexpr size_t kLogBufferSize = 1024;
constexpr size_t kReadChunk = 16;

char _log_buffer[kLogBufferSize];
ring_buff log_buff = {_log_buffer, kLogBufferSize, _log_buffer, _log_buffer};
enum log_level curr_level = INFO;
printk_mirror_fn g_mirror = NULL;

// Stores one text with its NUL, giving up the oldest bytes when the ring is
// full. A text that cannot fit the ring keeps only its last size - 1 bytes
// (its NUL included), so it stays terminated.
size_t write_to_log_buff(const char *msg) {
    if (msg == NULL) {
        return 0;
    }
    size_t n = strlen(msg) + 1;
    const char *data = msg;
    const size_t capacity = log_buff.size - 1;
    if (n > capacity) {
        data += n - capacity;
        n = capacity;
    }

    vPortEnterCritical();
    size_t stored = put_data(&log_buff, data, n);
    if (stored < n) {
        dump_data(&log_buff, n - stored);
        stored += put_data(&log_buff, data + stored, n - stored);
    }
    vPortExitCritical();

    const printk_mirror_fn mirror = g_mirror;
    if (mirror) {
        mirror(msg);
    }
    return stored;
}

int level_passes(enum log_level level) {
    return level <= curr_level;
}

}  // namespace

int printk(enum log_level level, const char *msg) {
    if (!level_passes(level)) {
        return 0;
    }
    return (int)write_to_log_buff(msg);
}

int printk_int(enum log_level level, int value) {
    if (!level_passes(level)) {
        return 0;
    }
    char text[12];
    modp_itoa10(value, text);
    return (int)write_to_log_buff(text);
}

int printk_int_msg(enum log_level level, const char *msg, int value) {
    if (!level_passes(level)) {
        return 0;
    }
    char text[12];
    modp_itoa10(value, text);
    size_t stored = write_to_log_buff(msg);
    stored += write_to_log_buff(text);
    stored += write_to_log_buff("\r\n");
    return (int)stored;
}

int printk_str_msg(enum log_level level, const char *msg, const char *value) {
    if (!level_passes(level)) {
        return 0;
    }
    size_t stored = write_to_log_buff(msg);
    stored += write_to_log_buff(value);
    stored += write_to_log_buff("\r\n");
    return (int)stored;
}

enum log_level get_log_level(void) {
    return curr_level;
}

enum log_level set_log_level(enum log_level level) {
    if ((unsigned)level <= (unsigned)TRACE) {
        curr_level = level;
    }
    return curr_level;
}

int read_log_to_serial(Serial *serial, int escape) {
    vPortEnterCritical();
    const size_t held = get_used(&log_buff);
    vPortExitCritical();

    char chunk[kReadChunk];
    for (;;) {
        vPortEnterCritical();
        const size_t n = get_data(&log_buff, chunk, sizeof chunk);
        vPortExitCritical();
        if (n == 0) {
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            if (escape) {
                put_escapedString(serial, &chunk[i], 1);
            } else {
                serial->put_c(chunk[i]);
            }
        }
    }
    return (int)held;
}

void printk_set_mirror(printk_mirror_fn mirror) {
    g_mirror = mirror;
}
