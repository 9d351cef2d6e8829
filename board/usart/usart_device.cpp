// The USART models: holding registers, interrupt sources and line timing in
// unit time. Each byte takes (1 start + data + parity + stop) bits at the rate
// of the firmware's divisor; times are kept in nanoseconds so the rate does not
// drift.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "board_options.h"
#include "host_pty.h"
#include "kernel_host.h"
#include "usart_board.h"

namespace {

constexpr uint32_t kNoEvent = 0;

struct UsartModel {
    unsigned int number = 0;
    usart_device_handler handler = nullptr;
    usart_device_tx_run_handler txRun = nullptr;
    bool clocked = false;
    bool rxEnabled = false;
    bool txEnabled = false;
    uint32_t mode = 0;
    uint32_t divisor = 0;
    uint64_t byteNs = 0;  // one byte's time on the line at mode and divisor
    uint32_t status = 0;
    uint32_t mask = 0;
    uint8_t holding = 0;
    uint32_t lost = 0;
    // Towards the unit.
    // The bytes still to come: wire[wireHead..] (the ones before it have
    // arrived; the vector is emptied when the last one has).
    std::vector<uint8_t> wire;
    size_t wireHead = 0;
    bool rxBusy = false;
    uint64_t rxFreeNs = 0;
    uint32_t rxEvent = kNoEvent;
    // From the unit.
    bool txBusy = false;
    uint8_t txByte = 0;
    uint64_t txFreeNs = 0;
    uint32_t txEvent = kNoEvent;
    bool inTxDone = false;  // a byte written now is sent on by the running tx_done
    // A line with no far end is watched only by the firmware's own transmit
    // path: its bytes end without events, and their interrupts run when the
    // firmware next looks (usart_device_sync) or may wait for room (watchers).
    uint32_t watchers = 0;
    bool inTxBurst = false;  // tx_done is sending bytes on in its own event
    bool irqPending = false;
    uint32_t resets = 0;  // receiver and transmitter resets: a burst in progress ends
    UsartFarEnd farEnd = {};
    bool hasFarEnd = false;
};

UsartModel g_usarts[USART_DEVICE_COUNT];
bool g_pollerAdded = false;

UsartModel *model(unsigned int usart) {
    return usart < USART_DEVICE_COUNT ? &g_usarts[usart] : nullptr;
}

uint64_t now_ns() {
    return kernel_host_now_us() * 1000u;
}

uint64_t ceil_us(uint64_t ns) {
    return (ns + 999u) / 1000u;
}

unsigned int data_bits(uint32_t mode) {
    return 5u + (mode & USART_MODE_BITS_MASK);
}

unsigned int parity_of(uint32_t mode) {
    switch (mode & USART_MODE_PARITY_MASK) {
        case USART_MODE_PARITY_EVEN:
            return 1;
        case USART_MODE_PARITY_ODD:
            return 2;
        default:
            return 0;
    }
}

unsigned int stop_bits(uint32_t mode) {
    return (mode & USART_MODE_STOP_2) ? 2u : 1u;
}

uint64_t line_byte_ns(const UsartModel *u) {
    if (u->divisor == 0) {
        return 0;
    }
    const uint64_t bits =
        1u + data_bits(u->mode) + (parity_of(u->mode) ? 1u : 0u) + stop_bits(u->mode);
    return bits * 16u * uint64_t(u->divisor) * 1000000000ull / USART_MASTER_CLOCK_HZ;
}

uint64_t byte_ns(const UsartModel *u) {
    return u->byteNs;
}

// Where the next byte's start bit begins: right after the previous byte when the
// line has been busy up to now (events run on whole microseconds, so "now" may be
// up to one microsecond past the end of that byte), else now.
uint64_t line_start(uint64_t freeNs) {
    const uint64_t now = now_ns();
    return freeNs + 1000u > now ? freeNs : now;
}

void run_handler(UsartModel *u) {
    if (u->handler && (u->status & u->mask)) {
        u->handler();
    }
}

void irq_event(void *context) {
    UsartModel *u = static_cast<UsartModel *>(context);
    u->irqPending = false;
    run_handler(u);
}

void raise_soon(UsartModel *u) {
    if (!u->irqPending && u->handler && (u->status & u->mask)) {
        u->irqPending = true;
        kernel_host_schedule(kernel_host_now_us(), irq_event, u);
    }
}

// Whether the line's transmit interrupts may wait until the firmware looks:
// nothing at the far end sees the bytes, and no writer waits for room.
bool tx_quiet(const UsartModel *u) {
    return !u->hasFarEnd && u->watchers == 0;
}

void tx_done(void *context);

// The interrupt of the byte on the line, which has ended: the transmitter is
// ready and the handler may hand over the next byte (sent on right after it).
void tx_byte_ended(UsartModel *u) {
    u->txBusy = false;
    u->status |= USART_STATUS_TXRDY;
    if (u->hasFarEnd && u->farEnd.from_unit) {
        u->farEnd.from_unit(u->farEnd.context, u->txByte);
    }
    u->inTxDone = true;
    run_handler(u);
    u->inTxDone = false;
}

// The ends of a quiet line's bytes up to now in one run of the firmware's
// transmit-run handler, when nothing but TXRDY is to be served: as many
// interrupts as bytes that have ended, each handing over the next byte right
// after the one before (what tx_byte_ended and usart_device_write do once a
// byte). Returns false, having changed nothing, when the interrupts must run
// one by one.
bool tx_catch_up_run(UsartModel *u, uint64_t nowNs) {
    if (!u->txRun || !u->handler || u->hasFarEnd || !u->txEnabled || u->byteNs == 0 ||
        !(u->mask & USART_STATUS_TXRDY) ||
        ((u->status | USART_STATUS_TXRDY) & u->mask) != USART_STATUS_TXRDY) {
        return false;
    }
    const uint64_t ends = 1u + (nowNs - u->txFreeNs) / u->byteNs;
    const unsigned int count = ends > 0xFFFFFFFFu ? 0xFFFFFFFFu : (unsigned int)ends;
    uint8_t last = 0;
    u->inTxDone = true;
    const unsigned int taken = u->txRun(count, &last);
    u->inTxDone = false;
    if (taken > 0) {
        u->txByte = last;
    }
    u->txFreeNs += uint64_t(taken) * u->byteNs;
    if (taken < count) {
        // The byte after the last one handed over found nothing to send.
        u->txBusy = false;
        u->status |= USART_STATUS_TXRDY;
    } else {
        u->txBusy = true;
        u->status &= ~USART_STATUS_TXRDY;
    }
    return true;
}

void tx_catch_up_now(void *context) {
    UsartModel *u = static_cast<UsartModel *>(context);
    // A byte has ended by now when its end rounded up to the microsecond has.
    const uint64_t nowNs = kernel_host_now_us() * 1000u;
    if (u->txBusy && u->txFreeNs <= nowNs && tx_catch_up_run(u, nowNs)) {
        return;
    }
    while (u->txBusy && u->txFreeNs <= nowNs) {
        tx_byte_ended(u);
    }
}

// A quiet line's bytes that have ended by now get their interrupts, each as
// its own event would have given it, in interrupt context; a byte still on
// the line gets its event when the line stops being quiet.
void tx_catch_up(UsartModel *u) {
    if (!u->txBusy || u->txEvent != kNoEvent || u->inTxBurst) {
        return;
    }
    if (kernel_host_in_interrupt()) {
        tx_catch_up_now(u);
    } else {
        kernel_host_run_interrupt(tx_catch_up_now, u);
    }
    if (u->txBusy && u->txEvent == kNoEvent && !tx_quiet(u)) {
        u->txEvent = kernel_host_schedule(ceil_us(u->txFreeNs), tx_done, u);
    }
}

bool wire_empty(const UsartModel *u) {
    return u->wireHead == u->wire.size();
}

uint8_t wire_take(UsartModel *u) {
    const uint8_t byte = u->wire[u->wireHead++];
    if (u->wireHead == u->wire.size()) {
        u->wire.clear();
        u->wireHead = 0;
    }
    return byte;
}

void rx_done(void *context);

void start_receive(UsartModel *u) {
    if (u->rxBusy || wire_empty(u) || u->divisor == 0) {
        return;
    }
    u->rxFreeNs = line_start(u->rxFreeNs) + byte_ns(u);
    u->rxBusy = true;
    u->rxEvent = kernel_host_schedule(ceil_us(u->rxFreeNs), rx_done, u);
}

// The byte whose stop bit ends now reaches the holding register; the bytes after
// it follow in the same event, each at its own unit time, while the kernel lets
// time move on to them (see kernel_host_advance_in_event). The line stays busy
// all along: an event the kernel runs inside the burst finds the receiver as it
// would between two events of its own, and a reset there ends the burst.
void rx_done(void *context) {
    UsartModel *u = static_cast<UsartModel *>(context);
    u->rxEvent = kNoEvent;
    for (;;) {
        if (wire_empty(u)) {
            u->rxBusy = false;
            return;
        }
        const uint8_t byte = wire_take(u);
        if (!u->clocked || !u->rxEnabled) {
            u->lost++;
        } else {
            if (u->status & USART_STATUS_RXRDY) {
                u->lost++;
                u->status |= USART_STATUS_OVERRUN;
            }
            u->holding = byte;
            u->status |= USART_STATUS_RXRDY;
            run_handler(u);
        }
        if (wire_empty(u) || u->divisor == 0) {
            break;
        }
        // Inside the event the unit time is the end of the byte just in, rounded
        // up to the microsecond: the next one follows right after it.
        const uint64_t endNs = u->rxFreeNs + byte_ns(u);
        const uint32_t resets = u->resets;
        const int moved = kernel_host_advance_in_event(ceil_us(endNs));
        if (u->resets != resets) {
            return;
        }
        u->rxFreeNs = endNs;
        if (!moved) {
            // The next byte's end, as worked out before any event the kernel
            // ran inside the burst moved time on.
            u->rxEvent = kernel_host_schedule(ceil_us(endNs), rx_done, u);
            return;
        }
    }
    u->rxBusy = false;
    start_receive(u);
}

// The byte on the line has gone out: the far end takes it and the transmit
// interrupt may hand over the next one. That byte, and the ones after it, are
// sent on in the same event, each ending at its own unit time, while the kernel
// lets time move on to them (see kernel_host_advance_in_event); otherwise the
// next byte's end is an event of its own.
void tx_done(void *context) {
    UsartModel *u = static_cast<UsartModel *>(context);
    u->txEvent = kNoEvent;
    for (;;) {
        tx_byte_ended(u);
        if (!u->txBusy || tx_quiet(u)) {
            return;
        }
        const uint32_t resets = u->resets;
        u->inTxBurst = true;
        const int moved = kernel_host_advance_in_event(ceil_us(u->txFreeNs));
        u->inTxBurst = false;
        if (u->resets != resets) {
            return;
        }
        if (!moved) {
            u->txEvent = kernel_host_schedule(ceil_us(u->txFreeNs), tx_done, u);
            return;
        }
    }
}

void poll_far_ends(void *, int mayBlock) {
    for (UsartModel &u : g_usarts) {
        if (u.hasFarEnd && u.farEnd.poll) {
            u.farEnd.poll(u.farEnd.context, mayBlock);
        }
    }
}

void cancel_events(UsartModel *u) {
    u->resets++;
    if (u->rxEvent != kNoEvent) {
        kernel_host_cancel(u->rxEvent);
        u->rxEvent = kNoEvent;
    }
    if (u->txEvent != kNoEvent) {
        kernel_host_cancel(u->txEvent);
        u->txEvent = kNoEvent;
    }
    u->rxBusy = false;
    u->txBusy = false;
}

void notify_line(UsartModel *u) {
    if (u->hasFarEnd && u->farEnd.line_changed) {
        u->farEnd.line_changed(u->farEnd.context, usart_board_baud(u->number), data_bits(u->mode),
                               parity_of(u->mode), stop_bits(u->mode));
    }
}

// The --telemetry pseudo-terminal.
struct PtyFarEnd {
    HostPty pty;
    bool open = false;
};
PtyFarEnd g_telemetryPty;

void pty_from_unit(void *context, uint8_t byte) {
    PtyFarEnd *end = static_cast<PtyFarEnd *>(context);
    // Nobody listening: the byte goes nowhere, as on an unconnected line.
    if (end->open) {
        ssize_t n = write(end->pty.master, &byte, 1);
        (void)n;
    }
}

void pty_poll(void *context, int) {
    PtyFarEnd *end = static_cast<PtyFarEnd *>(context);
    end->open = host_pty_slave_open(&end->pty) != 0;
    if (!end->open) {
        return;
    }
    uint8_t buffer[256];
    ssize_t n = read(end->pty.master, buffer, sizeof buffer);
    if (n > 0) {
        usart_board_to_unit(USART_BOARD_TELEMETRY, buffer, size_t(n));
    }
}

}  // namespace

void usart_device_enable(unsigned int usart, usart_device_handler handler) {
    UsartModel *u = model(usart);
    if (!u) {
        return;
    }
    // A fresh unit: the wire and the registers start empty; the far end stays.
    cancel_events(u);
    const UsartFarEnd farEnd = u->farEnd;
    const bool hasFarEnd = u->hasFarEnd;
    const uint32_t resets = u->resets;
    *u = UsartModel();
    u->resets = resets;
    u->number = usart;
    u->farEnd = farEnd;
    u->hasFarEnd = hasFarEnd;
    u->handler = handler;
    u->clocked = true;
    u->status = USART_STATUS_TXRDY;
    if (usart == 0 || !g_pollerAdded) {
        // Once per run: usart_init enables USART 0 first.
        kernel_host_add_poller(poll_far_ends, nullptr);
        g_pollerAdded = true;
    }
}

void usart_device_set_tx_run_handler(unsigned int usart, usart_device_tx_run_handler handler) {
    UsartModel *u = model(usart);
    if (u) {
        u->txRun = handler;
    }
}

void usart_device_setup(unsigned int usart, uint32_t mode, uint32_t divisor) {
    UsartModel *u = model(usart);
    if (!u || !u->clocked) {
        return;
    }
    // Reset of receiver and transmitter: a byte in flight is abandoned.
    tx_catch_up(u);
    cancel_events(u);
    u->status = USART_STATUS_TXRDY;
    u->mode = mode;
    u->divisor = divisor & 0xFFFFu;
    u->byteNs = line_byte_ns(u);
    u->rxEnabled = true;
    u->txEnabled = true;
    u->rxFreeNs = now_ns();
    u->txFreeNs = now_ns();
    notify_line(u);
    start_receive(u);
    raise_soon(u);
}

void usart_device_enable_interrupts(unsigned int usart, uint32_t sources) {
    UsartModel *u = model(usart);
    if (!u) {
        return;
    }
    u->mask |= sources;
    raise_soon(u);
}

void usart_device_disable_interrupts(unsigned int usart, uint32_t sources) {
    UsartModel *u = model(usart);
    if (u) {
        u->mask &= ~sources;
    }
}

uint32_t usart_device_interrupt_mask(unsigned int usart) {
    UsartModel *u = model(usart);
    return u ? u->mask : 0;
}

uint32_t usart_device_status(unsigned int usart) {
    UsartModel *u = model(usart);
    if (!u) {
        return 0;
    }
    tx_catch_up(u);
    return u->status;
}

void usart_device_sync(unsigned int usart, int waiting) {
    UsartModel *u = model(usart);
    if (!u || !u->clocked) {
        return;
    }
    if (waiting > 0) {
        u->watchers++;
    } else if (waiting < 0 && u->watchers > 0) {
        u->watchers--;
    }
    tx_catch_up(u);
}

uint32_t usart_device_pending(unsigned int usart) {
    UsartModel *u = model(usart);
    return u ? u->status & u->mask : 0;
}

uint8_t usart_device_read(unsigned int usart) {
    UsartModel *u = model(usart);
    if (!u) {
        return 0;
    }
    u->status &= ~(USART_STATUS_RXRDY | USART_STATUS_OVERRUN);
    return u->holding;
}

void usart_device_write(unsigned int usart, uint8_t byte) {
    UsartModel *u = model(usart);
    if (!u || !u->txEnabled || u->divisor == 0 || u->txBusy) {
        return;
    }
    u->status &= ~USART_STATUS_TXRDY;
    u->txBusy = true;
    u->txByte = byte;
    // From tx_done the line has been busy up to now (the end of the byte just
    // sent, rounded up to the microsecond): the next byte follows right after.
    u->txFreeNs = (u->inTxDone ? u->txFreeNs : line_start(u->txFreeNs)) + byte_ns(u);
    if (!u->inTxDone && !tx_quiet(u)) {
        u->txEvent = kernel_host_schedule(ceil_us(u->txFreeNs), tx_done, u);
    }
}

void usart_board_connect(unsigned int usart, const UsartFarEnd *farEnd) {
    UsartModel *u = model(usart);
    if (!u) {
        return;
    }
    if (farEnd) {
        // The bytes that have ended reach no far end; the one on the line does.
        tx_catch_up(u);
    }
    u->hasFarEnd = farEnd != nullptr;
    u->farEnd = farEnd ? *farEnd : UsartFarEnd{};
    if (u->txBusy && u->txEvent == kNoEvent && !u->inTxBurst && !tx_quiet(u)) {
        u->txEvent = kernel_host_schedule(ceil_us(u->txFreeNs), tx_done, u);
    }
}

void usart_board_to_unit(unsigned int usart, const uint8_t *data, size_t length) {
    UsartModel *u = model(usart);
    if (!u) {
        return;
    }
    if (u->wireHead > 0 && u->wireHead >= u->wire.size() / 2) {
        u->wire.erase(u->wire.begin(), u->wire.begin() + ptrdiff_t(u->wireHead));
        u->wireHead = 0;
    }
    u->wire.insert(u->wire.end(), data, data + length);
    if (u->clocked) {
        start_receive(u);
    }
}

size_t usart_board_wire_pending(unsigned int usart) {
    UsartModel *u = model(usart);
    return u ? u->wire.size() - u->wireHead : 0;
}

uint32_t usart_board_baud(unsigned int usart) {
    UsartModel *u = model(usart);
    if (!u || u->divisor == 0) {
        return 0;
    }
    return uint32_t((uint64_t(USART_MASTER_CLOCK_HZ) + 8u * u->divisor) / (16u * u->divisor));
}

unsigned int usart_board_data_bits(unsigned int usart) {
    UsartModel *u = model(usart);
    return u ? data_bits(u->mode) : 0;
}

unsigned int usart_board_parity(unsigned int usart) {
    UsartModel *u = model(usart);
    return u ? parity_of(u->mode) : 0;
}

unsigned int usart_board_stop_bits(unsigned int usart) {
    UsartModel *u = model(usart);
    return u ? stop_bits(u->mode) : 0;
}

uint64_t usart_board_byte_ns(unsigned int usart) {
    UsartModel *u = model(usart);
    return u ? byte_ns(u) : 0;
}

uint32_t usart_board_lost_bytes(unsigned int usart) {
    UsartModel *u = model(usart);
    return u ? u->lost : 0;
}

bool usart_board_set_telemetry(const char *setting, std::string *error) {
    if (strcmp(setting, "none") == 0) {
        usart_board_connect(USART_BOARD_TELEMETRY, nullptr);
        return true;
    }
    if (strncmp(setting, "pty", 3) != 0 || (setting[3] != '\0' && setting[3] != ':')) {
        *error = std::string("--telemetry takes none or pty[:LINK], not ") + setting;
        return false;
    }
    const char *link = setting[3] == ':' ? setting + 4 : "";
    if (g_telemetryPty.pty.master < 0 &&
        !host_pty_open(&g_telemetryPty.pty, "telemetry port", link, "telemetry-fd", error)) {
        return false;
    }
    UsartFarEnd end = {&g_telemetryPty, pty_from_unit, pty_poll, nullptr};
    usart_board_connect(USART_BOARD_TELEMETRY, &end);
    return true;
}

// ---- Options ------------------------------------------------------------------

namespace {

bool telemetry_option(const char *value, std::string *error) {
    const bool pty = strncmp(value, "pty", 3) == 0 && (value[3] == '\0' || value[3] == ':');
    if (strcmp(value, "none") != 0 && !pty) {
        *error = std::string("--telemetry takes ") + board_find_option("--telemetry")->arg +
                 ", not " + value;
        return false;
    }
    return usart_board_set_telemetry(value, error);
}

}  // namespace

void usart_board_register(void) {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option({"--telemetry",
                      "",
                      "what sits at the far end of the telemetry port (README: Telemetry):",
                      telemetry_option,
                      {}});
    board_add_option_value("--telemetry", {"none", "nothing (the default)"});
    board_add_option_value("--telemetry", {"pty[:LINK]",
                                           "a pseudo-terminal, its path printed at start and "
                                           "linked at LINK"});
}
