// The USB device port of the emulated board, its link carried by UART0.
//
// QEMU's board has no USB controller, so this file is both the device's
// endpoints and a small host on the far side of the cable: after the firmware
// attaches, the host resets the bus, sets the address, the configuration and
// the control line state (a program opened the port), then moves the bytes
// that arrive on UART0 into bulk OUT packets and sends every bulk IN packet the
// firmware readies out on UART0.
//
// Everything the host does happens in UART0's interrupt handler: received bytes
// raise it, and every endpoint operation of the firmware pends it, so the
// host's steps never run inside the firmware's. The firmware's USB interrupt
// handler is called from there, inside the kernel's interrupt brackets.
//
// Invariants
//   - Endpoint state is changed with interrupts off (the firmware's task and
//     the handler both change it).
//   - The host sends the next setup packet only once the previous request's
//     status stage went and the firmware cleared what it was told.
//   - OUT data fills one bank at a time, alternating from bank 0 after the
//     configuration, as the firmware reads them.
//   - No received byte is dropped: while the ring is full the receive
//     interrupt is masked and the bytes wait in UART0 (and QEMU).
#include <stddef.h>
#include <string.h>

#include "emulated_board.h"
#include "emulated_uart.h"
#include "kernel_cm3.h"
#include "usb_device.h"

using namespace emulated;

namespace {

constexpr unsigned int kUart = 0;

struct Endpoint {
    uint32_t flags = 0;
    bool enabled = false;
    uint8_t *fifo;
    unsigned int room;  // the endpoint's packet size
    unsigned int length = 0;
};

// Each endpoint's FIFO at its own packet size (RAM is short: what is left of
// it is the main stack).
uint8_t g_controlFifo[USB_CONTROL_PACKET_SIZE];
uint8_t g_outFifo[USB_BULK_PACKET_SIZE];
uint8_t g_inFifo[USB_BULK_PACKET_SIZE];
uint8_t g_notifyFifo[USB_NOTIFY_PACKET_SIZE];
Endpoint g_ep[USB_ENDPOINT_COUNT] = {
    {0, false, g_controlFifo, USB_CONTROL_PACKET_SIZE, 0},
    {0, false, g_outFifo, USB_BULK_PACKET_SIZE, 0},
    {0, false, g_inFifo, USB_BULK_PACKET_SIZE, 0},
    {0, false, g_notifyFifo, USB_NOTIFY_PACKET_SIZE, 0},
};
static_assert(USB_EP_CONTROL == 0 && USB_EP_BULK_OUT == 1 && USB_EP_BULK_IN == 2 &&
                  USB_EP_NOTIFY == 3 && USB_ENDPOINT_COUNT == 4,
              "the endpoints' FIFOs in order");
usb_device_handler g_handler = nullptr;
uint32_t g_interrupts = 0;
unsigned int g_hostBank = 0;  // the OUT bank the host fills next

// The host's requests, in order: address 1, configuration 1, control line
// state DTR and RTS.
constexpr uint8_t kSetups[][8] = {
    {0x00, 5, 1, 0, 0, 0, 0, 0},
    {0x00, 9, 1, 0, 0, 0, 0, 0},
    {0x21, 0x22, 3, 0, 0, 0, 0, 0},
};
constexpr unsigned int kSetupCount = sizeof kSetups / sizeof kSetups[0];

enum class Host { Detached, Reset, SendSetup, AwaitStatus, Ready };
Host g_host = Host::Detached;
unsigned int g_setup = 0;

// Bytes received on UART0 not yet in an OUT bank: a packet's worth (the
// bytes behind wait in UART0, so the ring need not be larger, and the RAM
// goes to the main stack).
constexpr unsigned int kRxRing = 64;
uint8_t g_rx[kRxRing];
unsigned int g_rxHead = 0, g_rxTail = 0;

void pend() {
    irq_pend(kUartIrq[kUart]);
}

void raise(uint32_t bits) {
    g_interrupts |= bits;
}

// Moves received bytes from UART0's FIFO into the ring. With the ring full
// they stay in the FIFO, and the receive interrupt is masked until the ring
// has room again: QEMU then holds back the link's input, nothing is lost.
void drain_uart() {
    for (;;) {
        const unsigned int next = (g_rxHead + 1) % kRxRing;
        if (next == g_rxTail) {
            uart_reg(kUart, kUartIm) = 0;
            return;
        }
        if (uart_reg(kUart, kUartFr) & kFrRxEmpty) {
            return;
        }
        g_rx[g_rxHead] = uint8_t(uart_reg(kUart, kUartDr));
        g_rxHead = next;
    }
}

// The host's side of the cable: one step per pass for each endpoint.
void host_pass() {
    Endpoint &control = g_ep[USB_EP_CONTROL];
    if (g_host == Host::SendSetup &&
        !(control.flags & (USB_EP_RXSETUP | USB_EP_TXCOMP | USB_EP_TXPKTRDY))) {
        memcpy(control.fifo, kSetups[g_setup], 8);
        control.length = 8;
        control.flags |= USB_EP_RXSETUP;
        g_host = Host::AwaitStatus;
        raise(USB_INT_EP(USB_EP_CONTROL));
    }
    if (control.flags & USB_EP_TXPKTRDY) {
        // The host takes the packet (a status stage: every request here has no data).
        control.flags = (control.flags & ~USB_EP_TXPKTRDY) | USB_EP_TXCOMP;
        control.length = 0;
        if (g_host == Host::AwaitStatus) {
            g_host = ++g_setup < kSetupCount ? Host::SendSetup : Host::Ready;
        }
        raise(USB_INT_EP(USB_EP_CONTROL));
    }
    if (control.flags & USB_EP_FORCESTALL && !(control.flags & USB_EP_STALLSENT)) {
        control.flags |= USB_EP_STALLSENT;
        raise(USB_INT_EP(USB_EP_CONTROL));
    }
    Endpoint &in = g_ep[USB_EP_BULK_IN];
    if (in.enabled && (in.flags & USB_EP_TXPKTRDY)) {
        for (unsigned int i = 0; i < in.length; i++) {
            uart_put(kUart, in.fifo[i]);
        }
        emulated_report_usb_reply();
        in.length = 0;
        in.flags = (in.flags & ~USB_EP_TXPKTRDY) | USB_EP_TXCOMP;
        raise(USB_INT_EP(USB_EP_BULK_IN));
    }
    Endpoint &out = g_ep[USB_EP_BULK_OUT];
    const uint32_t bank = g_hostBank ? USB_EP_RX_DATA_BK1 : USB_EP_RX_DATA_BK0;
    if (g_host == Host::Ready && out.enabled && g_rxHead != g_rxTail &&
        !(out.flags & (USB_EP_RX_DATA_BK0 | USB_EP_RX_DATA_BK1))) {
        unsigned int n = 0;
        while (n < USB_BULK_PACKET_SIZE && g_rxTail != g_rxHead) {
            out.fifo[n++] = g_rx[g_rxTail];
            g_rxTail = (g_rxTail + 1) % kRxRing;
        }
        out.length = n;
        out.flags = (out.flags & 0xFFFFu) | bank | (uint32_t(n) << 16);
        g_hostBank ^= 1u;
        raise(USB_INT_EP(USB_EP_BULK_OUT));
        // Room in the ring again: the FIFO's bytes come on.
        uart_reg(kUart, kUartIm) = kIntRx | kIntRxTimeout;
        pend();
    }
}

}  // namespace

extern "C" void UART0_Handler(void) {
    uart_reg(kUart, kUartIcr) = kIntRx | kIntRxTimeout;
    kernel_cm3_interrupt_enter();
    for (int round = 0; round < 4; round++) {
        drain_uart();
        const uint32_t saved = irq_save();
        host_pass();
        const bool news = g_interrupts != 0;
        irq_restore(saved);
        if (!news || g_handler == nullptr) {
            break;
        }
        g_handler();
    }
    kernel_cm3_interrupt_leave();
}

void usb_device_start(usb_device_handler handler) {
    uart_start(kUart);
    uart_reg(kUart, kUartIm) = kIntRx | kIntRxTimeout;
    const uint32_t saved = irq_save();
    g_handler = handler;
    for (Endpoint &ep : g_ep) {
        ep.flags = 0;
        ep.enabled = false;
        ep.length = 0;
    }
    g_host = Host::Reset;
    g_setup = 0;
    raise(USB_INT_END_OF_BUS_RESET);
    irq_restore(saved);
    emulated_board_enable_irq(kUartIrq[kUart], KERNEL_CM3_DEVICE_PRIORITY);
    pend();
}

uint32_t usb_device_interrupt_status(void) {
    return g_interrupts;
}

void usb_device_clear_interrupts(uint32_t bits) {
    const uint32_t saved = irq_save();
    g_interrupts &= ~bits;
    irq_restore(saved);
}

void usb_device_enable_control_endpoint(void) {
    const uint32_t saved = irq_save();
    g_ep[USB_EP_CONTROL].enabled = true;
    g_ep[USB_EP_CONTROL].flags = 0;
    if (g_host == Host::Reset) {
        g_host = Host::SendSetup;
    }
    irq_restore(saved);
    pend();
}

void usb_device_set_address(uint8_t) {}

void usb_device_set_configured(int configured) {
    const uint32_t saved = irq_save();
    for (unsigned int ep = 1; ep < USB_ENDPOINT_COUNT; ep++) {
        g_ep[ep].enabled = configured != 0;
        g_ep[ep].flags = 0;
        g_ep[ep].length = 0;
    }
    g_hostBank = 0;
    irq_restore(saved);
    pend();
}

uint32_t usb_device_endpoint_status(unsigned int ep) {
    if (ep >= USB_ENDPOINT_COUNT) {
        return 0;
    }
    const uint32_t saved = irq_save();
    uint32_t status = g_ep[ep].flags & 0xFFFFu;
    status |= uint32_t(g_ep[ep].length) << 16;
    irq_restore(saved);
    return status;
}

void usb_device_set_endpoint_flags(unsigned int ep, uint32_t flags) {
    if (ep >= USB_ENDPOINT_COUNT) {
        return;
    }
    const uint32_t saved = irq_save();
    g_ep[ep].flags |= flags & 0xFFFFu;
    irq_restore(saved);
    pend();
}

void usb_device_clear_endpoint_flags(unsigned int ep, uint32_t flags) {
    if (ep >= USB_ENDPOINT_COUNT) {
        return;
    }
    const uint32_t saved = irq_save();
    g_ep[ep].flags &= ~(flags & 0xFFFFu);
    if (ep == USB_EP_BULK_OUT && (flags & (USB_EP_RX_DATA_BK0 | USB_EP_RX_DATA_BK1))) {
        g_ep[ep].length = 0;
    }
    irq_restore(saved);
    pend();
}

unsigned int usb_device_read_fifo(unsigned int ep, uint8_t *data, unsigned int max) {
    if (ep >= USB_ENDPOINT_COUNT) {
        return 0;
    }
    const uint32_t saved = irq_save();
    const unsigned int n = g_ep[ep].length < max ? g_ep[ep].length : max;
    memcpy(data, g_ep[ep].fifo, n);
    irq_restore(saved);
    return n;
}

void usb_device_write_fifo(unsigned int ep, const uint8_t *data, unsigned int length) {
    if (ep >= USB_ENDPOINT_COUNT) {
        return;
    }
    const unsigned int room = g_ep[ep].room;
    const uint32_t saved = irq_save();
    g_ep[ep].length = length < room ? length : room;
    if (data != nullptr) {
        memcpy(g_ep[ep].fifo, data, g_ep[ep].length);
    }
    irq_restore(saved);
}
