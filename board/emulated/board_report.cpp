// The emulated board's own report: board.log in the data directory (appended
// to through semihosting), for the measurements README gives. Timer 0 counts
// the board's time from the firmware's start: every millisecond until the
// first reply on the USB link (QEMU's timer cannot be read), then every
// second. Lines:
//   reset
//   first USB reply at S s            (the first bulk IN packet the host took)
//   at S s: idle P% over the last 10 s, Q% since reset, main stack N of M bytes never used
// The processor's idle share is the idle task's waiting time
// (kernel_cm3_idle_cycles) over the time passed.
#include <stdint.h>

#include "emulated_board.h"
#include "kernel_cm3.h"
#include "semihost.h"

using namespace emulated;

namespace {

volatile uint32_t &reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t *>(address);
}

constexpr uint32_t kTimer0 = 0x40030000u;
constexpr uint32_t kMillisecond = KERNEL_CM3_CPU_HZ / 1000u;
constexpr uint32_t kReportEveryMs = 10000;

int g_file = -1;
volatile uint32_t g_ms;      // the board's time
volatile uint32_t g_stepMs = 1;  // what each timer interrupt adds to it
uint64_t g_idleAtLast;
uint32_t g_reportedAt;
bool g_replied;

char *put_text(char *out, const char *text) {
    while (*text) {
        *out++ = *text++;
    }
    return out;
}

// `value / scale` with `decimals` decimals, rounded.
char *put_fixed(char *out, uint64_t value, uint64_t scale, int decimals) {
    uint64_t factor = 1;
    for (int i = 0; i < decimals; i++) {
        factor *= 10;
    }
    const uint64_t scaled = (value * factor + scale / 2) / scale;
    uint64_t whole = scaled / factor;
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + whole % 10);
        whole /= 10;
    } while (whole);
    while (n) {
        *out++ = digits[--n];
    }
    if (decimals) {
        *out++ = '.';
        uint64_t frac = scaled % factor;
        for (int i = decimals - 1; i >= 0; i--) {
            digits[i] = char('0' + frac % 10);
            frac /= 10;
        }
        for (int i = 0; i < decimals; i++) {
            *out++ = digits[i];
        }
    }
    return out;
}

void write_line(const char *start, char *end) {
    *end++ = '\n';
    if (g_file >= 0) {
        semihost_write(g_file, start, size_t(end - start));
    }
}

extern "C" uint32_t _ebss, _estack;

// Bytes of the main stack (start-up and interrupts) never used since reset.
uint32_t main_stack_untouched() {
    uint32_t n = 0;
    for (const uint32_t *w = &_ebss; w < &_estack && *w == EMULATED_BOARD_STACK_FILL; w++) {
        n += 4;
    }
    return n;
}

}  // namespace

void emulated_report_start(void) {
    g_file = semihost_open("board.log", kOpenAppend);
    char line[16];
    write_line(line, put_text(line, "reset"));
    reg(0x400FE104u) |= 1u << 16;  // the timer's clock
    reg(kTimer0 + 0x00C) = 0;      // stopped while set up
    reg(kTimer0 + 0x000) = 0;      // one 32-bit timer
    reg(kTimer0 + 0x004) = 2;      // periodic
    reg(kTimer0 + 0x028) = kMillisecond - 1;
    reg(kTimer0 + 0x018) = 1;  // time-out interrupt
    emulated_board_enable_irq(EMULATED_BOARD_IRQ_TIMER0A, KERNEL_CM3_DEVICE_PRIORITY);
    reg(kTimer0 + 0x00C) = 1;
}

void emulated_report_usb_reply(void) {
    if (g_replied) {
        return;
    }
    g_replied = true;
    const uint32_t ms = g_ms;
    // From the next time-out on, one interrupt a second.
    reg(kTimer0 + 0x028) = 1000u * kMillisecond - 1;
    g_stepMs = 1000;
    char line[48];
    char *p = put_text(line, "first USB reply at ");
    p = put_fixed(p, ms, 1000, 3);
    write_line(line, put_text(p, " s"));
}

extern "C" void TIMER0A_Handler(void) {
    reg(kTimer0 + 0x024) = 1;  // clear the time-out
    const uint32_t ms = g_ms + g_stepMs;
    g_ms = ms;
    if (ms - g_reportedAt < kReportEveryMs) {
        return;
    }
    const uint64_t idle = kernel_cm3_idle_cycles();
    char line[112];
    char *p = put_text(line, "at ");
    p = put_fixed(p, ms, 1000, 0);
    p = put_text(p, " s: idle ");
    p = put_fixed(p, (idle - g_idleAtLast) * 100u, uint64_t(ms - g_reportedAt) * kMillisecond, 1);
    p = put_text(p, "% over the last 10 s, ");
    p = put_fixed(p, idle * 100u, uint64_t(ms) * kMillisecond, 1);
    p = put_text(p, "% since reset, main stack ");
    p = put_fixed(p, main_stack_untouched(), 1, 0);
    p = put_text(p, " of ");
    p = put_fixed(p, uint32_t(&_estack - &_ebss) * 4u, 1, 0);
    write_line(line, put_text(p, " bytes never used"));
    g_idleAtLast = idle;
    g_reportedAt = ms;
}
