/*
 * Requests from another thread arrive through an atomic counter, which a poller on the kernel's
 * thread turns into a call to begin. From there, watch_card reschedules itself until the card has
 * no open file or the deadline passes.
 */
#include "power_down.h"

#include <atomic>

#include "gpio_board.h"
#include "kernel_host.h"
#include "sdcard_board.h"

namespace {

std::atomic<int> g_requests{0};
bool g_started = false;
uint64_t g_giveUpUs = 0;

void watch_card(void *) {
    if (sdcard_board_open_files() == 0 || kernel_host_now_us() >= g_giveUpUs) {
        kernel_host_stop(KERNEL_STOP_REQUESTED);
        return;
    }
    kernel_host_schedule(kernel_host_now_us() + kPowerDownPollUs, watch_card, nullptr);
}

void release_button(void *) {
    gpio_board_set_button(0);
}

void begin(void *) {
    // Both the timed event and the poller can lead here; a second press would disturb the first.
    if (g_started) {
        return;
    }
    g_started = true;
    if (sdcard_board_open_files() == 0) {
        kernel_host_stop(KERNEL_STOP_REQUESTED);
        return;
    }
    const uint64_t now = kernel_host_now_us();
    g_giveUpUs = now + kPowerDownLimitUs;
    gpio_board_set_button(1);
    kernel_host_schedule(now + kPowerDownPressUs, release_button, nullptr);
    kernel_host_schedule(now + kPowerDownPollUs, watch_card, nullptr);
}

void take_request(void *, int) {
    if (g_requests.load() > 0 && !g_started) {
        begin(nullptr);
    }
}

}  // namespace

void power_down_arm(uint64_t atUs) {
    g_started = false;
    kernel_host_add_poller(take_request, nullptr);
    if (atUs) {
        kernel_host_schedule(atUs, begin, nullptr);
    }
}

void power_down_request(void) {
    // fetch_add returns the count before this call, so the first caller sees 0 and goes on to wake
    // the kernel.
    if (g_requests.fetch_add(1) > 0) {
        kernel_host_stop(KERNEL_STOP_REQUESTED);
        return;
    }
    kernel_host_wake();
}
