/*
 * Queues the input as chunks and plays them to the unit over the telemetry USART. A line end from
 * the unit or a spell of silence calls send_next, which moves g_next on and restarts the silence
 * timer.
 */
#include "fuzz_telemetry.h"

#include <string>
#include <vector>

#include "kernel_host.h"
#include "usart_board.h"

namespace {

constexpr uint64_t kSilenceUs = 2000000;

std::vector<std::string> g_chunks;
size_t g_next = 0;
uint8_t g_lastByte = 0;
uint32_t g_silenceEvent = 0;
std::string g_output;  // every byte the unit sent on the port

void send_next();

void silence(void *) {
    // This event has fired, so its id is dropped before restart_silence could try to cancel it.
    g_silenceEvent = 0;
    send_next();
}

// The next chunk goes anyway when neither side has sent anything for a while.
void restart_silence() {
    if (g_silenceEvent != 0) {
        kernel_host_cancel(g_silenceEvent);
        g_silenceEvent = 0;
    }
    // Once the queue is used up no timer is set, so the script adds no further events.
    if (g_next < g_chunks.size()) {
        g_silenceEvent = kernel_host_schedule(kernel_host_now_us() + kSilenceUs, silence, nullptr);
    }
}

void send_next() {
    if (g_next < g_chunks.size()) {
        const std::string &chunk = g_chunks[g_next++];
        usart_board_to_unit(USART_BOARD_TELEMETRY,
                            reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size());
    }
    restart_silence();
}

void from_unit(void *, uint8_t byte) {
    // A line end; CR LF counts once.
    const bool lineEnd = byte == '\r' || (byte == '\n' && g_lastByte != '\r');
    g_output.push_back(static_cast<char>(byte));
    g_lastByte = byte;
    if (lineEnd) {
        send_next();
    } else {
        restart_silence();
    }
}

}  // namespace

void fuzz_telemetry_arm(const uint8_t *data, size_t size) {
    // One chunk exists from the start, so back() is valid; "A\0\0B" gives "A", "" and "B", and the
    // empty one still uses up a turn.
    g_chunks.assign(1, std::string());
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            g_chunks.emplace_back();
        } else {
            g_chunks.back().push_back(static_cast<char>(data[i]));
        }
    }
    g_next = 0;
    g_lastByte = 0;
    g_output.clear();
    g_silenceEvent = kernel_host_schedule(kSilenceUs, silence, nullptr);
    UsartFarEnd end = {nullptr, from_unit, nullptr, nullptr};
    usart_board_connect(USART_BOARD_TELEMETRY, &end);
}

bool fuzz_telemetry_busy(void) {
    // g_next passes a chunk when it is handed over, so bytes still on the wire are checked
    // separately.
    return g_next < g_chunks.size() || usart_board_wire_pending(USART_BOARD_TELEMETRY) != 0;
}

void fuzz_telemetry_disarm(void) {
    usart_board_connect(USART_BOARD_TELEMETRY, nullptr);
    g_chunks.clear();
    g_next = 0;
    g_silenceEvent = 0;
}

const std::string &fuzz_telemetry_output(void) {
    return g_output;
}
