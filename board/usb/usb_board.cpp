// The USB device port model and the host stand-in.
//
// Model: per endpoint a set of status flags; the control endpoint holds one
// received packet (setup or data) and one IN packet; the bulk OUT endpoint two
// banks filled and read in turn; the bulk IN endpoint one packet. Interrupt
// bits are latched when something new happens and cleared by the handler.
//
// Stand-in: a list of control requests (enumeration first, then the port's
// open and close, then requests of tests) carried out stage by stage, at most
// one transaction per endpoint per frame. The host steps (a kernel event at the
// next frame boundary) while it can make progress; whatever the device does
// that the host waits for (a packet ready, a bank or setup cleared, a stall)
// asks for a step.
#include <string.h>

#include <deque>
#include <memory>

#include "board_options.h"
#include "kernel_host.h"
#include "scenario.h"
#include "usb_board.h"
#include "usb_device.h"
#include "usb_endpoint.h"

namespace {

constexpr uint32_t kFrameUs = USB_BOARD_FRAME_US;
constexpr uint64_t kAttachDelayUs = 100000;  // debounce after the pull-up
constexpr uint64_t kResetRecoveryUs = 20000;
constexpr uint64_t kAddressRecoveryUs = 2000;

// ---- the device port ----

struct Bank {
    // Set by bulk_out_transaction once data and length are filled in. The host may not refill the
    // bank until the device clears its flag, so full means the device owns the contents.
    bool full = false;
    unsigned int length = 0;
    uint8_t data[USB_BULK_PACKET_SIZE];
};

// Both sides share this state: the host functions write received packets and latch interrupts, and
// the usb_device_ calls read, acknowledge and answer them. A bus reset clears most of it but keeps
// handler and attached.
struct DevicePort {
    usb_device_handler handler = nullptr;
    bool attached = false;
    bool controlEnabled = false;
    bool configured = false;
    uint8_t address = 0;
    uint32_t interrupts = 0;
    // For bulk OUT the two bank-full bits are not stored here; usb_device_endpoint_status derives
    // them from the banks.
    uint32_t flags[USB_ENDPOINT_COUNT] = {};
    // Control endpoint.
    uint8_t controlRx[USB_CONTROL_PACKET_SIZE];
    unsigned int controlRxLength = 0;
    uint8_t controlTx[USB_CONTROL_PACKET_SIZE];
    unsigned int controlTxLength = 0;
    // Bulk OUT.
    Bank banks[2];
    // nextRead is the bank the device takes next and nextWrite the one the host fills next. Both
    // start at 0 and flip between 0 and 1, which keeps packets in order; a reset or a
    // configuration change must set them back together.
    unsigned int nextRead = 0;
    unsigned int nextWrite = 0;
    // Bulk IN.
    uint8_t bulkIn[USB_BULK_PACKET_SIZE];
    unsigned int bulkInLength = 0;
};

DevicePort g_dev;

// ---- the host ----

enum RequestKind {
    // The order of these values matters: after_request treats the range from KIND_DEVICE_FIRST to
    // KIND_SET_CONFIGURATION as enumeration, where a failure ends the whole process. A new kind
    // placed inside that range inherits this.
    KIND_RESET,  // not a request: a bus reset
    KIND_DEVICE_FIRST,
    KIND_SET_ADDRESS,
    KIND_DEVICE,
    KIND_CONFIG_HEADER,
    KIND_CONFIG,
    KIND_STRING,
    KIND_SET_CONFIGURATION,
    KIND_SET_LINE_CODING,
    KIND_GET_LINE_CODING,
    KIND_CONTROL_LINE_STATE,
    KIND_OTHER,
};

struct Request {
    RequestKind kind;
    uint8_t setup[8];
    std::vector<uint8_t> out;
};

enum Stage { STAGE_SETUP, STAGE_DATA_IN, STAGE_DATA_OUT, STAGE_STATUS_IN, STAGE_STATUS_OUT };

struct Host {
    UsbHostView view;
    // Enumeration and port open or close requests go here. Those of testRequests wait until
    // enumeration is done and this queue is empty.
    std::deque<Request> requests;
    std::deque<Request> testRequests;
    bool active = false;  // a transfer in progress
    Request current;
    Stage stage = STAGE_SETUP;
    size_t outSent = 0;
    std::vector<uint8_t> inData;
    // Changes at the start and end of each transfer, so that a time-out event scheduled for an
    // earlier transfer can be told apart and ignored.
    uint32_t transferSerial = 0;
    // Earliest time for the next request. It holds the recovery pauses after attach, reset and
    // address change.
    uint64_t nextRequestAt = 0;
    uint8_t address = 0;
    bool stepScheduled = false;
    // The open state last queued for the device, not yet necessarily accepted by it; view.portOpen
    // follows only when the request succeeds.
    bool portOpenWanted = false;
    std::deque<uint8_t> out;  // bytes for bulk OUT
};

Host g_host;
// Sent as the data of KIND_SET_LINE_CODING each time the port is opened.
uint8_t g_lineCoding[7] = {0x00, 0xC2, 0x01, 0x00, 0, 0, 8};
std::unique_ptr<UsbEndpoint> g_endpoint;
bool g_endpointNone = false;
bool g_stopAtEof = true;

uint64_t now_us() {
    return kernel_host_now_us();
}

// Falls back to standard input and output on first use if no endpoint was chosen before.
UsbEndpoint *endpoint() {
    if (!g_endpoint) {
        g_endpoint.reset(usb_endpoint_stdio(-1, -1));
    }
    return g_endpoint.get();
}

void host_step(void *);

// Asks for one host step. The stepScheduled flag merges many calls within a frame into a single
// event, so callers can kick freely after every change.
void kick() {
    if (g_host.stepScheduled || !g_dev.attached) {
        return;
    }
    g_host.stepScheduled = true;
    // Picks the next boundary strictly after now: with a frame of 1000 us, 2500 gives 3000 and
    // 3000 gives 4000. A step therefore never lands in the frame that asked for it, which keeps to
    // one transaction per endpoint per frame.
    uint64_t at = (now_us() / kFrameUs + 1) * kFrameUs;
    // If the only thing left to do is a request that may not start yet, sleep until its time
    // instead of stepping through every frame. Bulk data in either direction or a running transfer
    // still needs the next frame.
    if (at < g_host.nextRequestAt && !g_host.active && g_host.out.empty() &&
        !(g_dev.flags[USB_EP_BULK_IN] & USB_EP_TXPKTRDY)) {
        at = g_host.nextRequestAt;
    }
    kernel_host_schedule(at, host_step, nullptr);
}

void raise(uint32_t bits) {
    g_dev.interrupts |= bits;
}

// Bits the handler leaves set stay latched, so it is called again at the end of the next step.
void deliver_interrupts() {
    if (g_dev.interrupts && g_dev.handler) {
        g_dev.handler();
    }
}

// Puts the device side back to address 0 with nothing pending. Older interrupts are dropped before
// the end-of-reset bit is raised, so the handler sees that bit alone. Control transfers get no
// answer until the device enables its control endpoint again.
void bus_reset() {
    g_dev.address = 0;
    g_dev.controlEnabled = false;
    g_dev.configured = false;
    memset(g_dev.flags, 0, sizeof g_dev.flags);
    g_dev.controlRxLength = 0;
    g_dev.controlTxLength = 0;
    g_dev.banks[0].full = g_dev.banks[1].full = false;
    g_dev.nextRead = g_dev.nextWrite = 0;
    g_dev.bulkInLength = 0;
    g_dev.interrupts = 0;
    g_host.address = 0;
    raise(USB_INT_END_OF_BUS_RESET);
}

// Lays out the eight setup bytes; the 16-bit fields go low byte first, so a length of 0x0102
// becomes 02 01 in bytes 6 and 7.
Request make_request(RequestKind kind, uint8_t type, uint8_t request, uint16_t value,
                     uint16_t index, uint16_t length) {
    Request r;
    r.kind = kind;
    r.setup[0] = type;
    r.setup[1] = request;
    r.setup[2] = uint8_t(value);
    r.setup[3] = uint8_t(value >> 8);
    r.setup[4] = uint8_t(index);
    r.setup[5] = uint8_t(index >> 8);
    r.setup[6] = uint8_t(length);
    r.setup[7] = uint8_t(length >> 8);
    return r;
}

// The descriptor type goes in the high byte of value and the index in the low byte: type 3, index
// 2 gives 0x0302, and after_request finds the index again in setup[2]. A nonzero index is used for
// strings here and needs a language, 0x0409 (US English); string 0 is the language list and takes
// none.
Request get_descriptor(RequestKind kind, uint8_t type, uint8_t index, uint16_t length) {
    return make_request(kind, 0x80, 6, uint16_t((type << 8) | index), index ? 0x0409 : 0, length);
}

Request reset_request() {
    Request r = {};
    r.kind = KIND_RESET;
    return r;
}

// Queues what a host does when a program opens or closes the port. Opening sets the line coding
// and reads it back before raising the control lines; closing only drops them.
void queue_open_close(bool open) {
    if (open) {
        Request set = make_request(KIND_SET_LINE_CODING, 0x21, 0x20, 0, 0, 7);
        set.out.assign(g_lineCoding, g_lineCoding + 7);
        g_host.requests.push_back(set);
        g_host.requests.push_back(make_request(KIND_GET_LINE_CODING, 0xA1, 0x21, 0, 0, 7));
    }
    g_host.requests.push_back(
        make_request(KIND_CONTROL_LINE_STATE, 0x21, 0x22, open ? 3 : 0, 0, 0));
    // Recorded when queued rather than when done, otherwise host_poll would queue the same change
    // again on each poll until the device answered.
    g_host.portOpenWanted = open;
}

std::string decode_string(const std::vector<uint8_t> &d) {
    std::string s;
    // Skips the length and type bytes, then takes two-byte characters up to the shorter of the
    // received data and the length in d[0]. The size test comes first, so empty data is never
    // indexed. For example 06 03 41 00 42 00 gives "AB"; characters outside ASCII become '?'.
    for (size_t i = 2; i + 1 < d.size() && i < d[0]; i += 2) {
        s.push_back(d[i + 1] == 0 && d[i] < 0x80 ? char(d[i]) : '?');
    }
    return s;
}

// Enumeration continues from what the last request brought back.
void after_request(const Request &r, const UsbHostRequestResult &res) {
    UsbHostView &v = g_host.view;
    bool ok = !res.stalled && !res.timedOut;
    bool enumerating = r.kind >= KIND_DEVICE_FIRST && r.kind <= KIND_SET_CONFIGURATION;
    // A missing string is tolerated, as the device can still be used. Any other failure during
    // enumeration drops the remaining requests and marks the view as failed.
    if (enumerating && !ok && r.kind != KIND_STRING) {
        v.failed = true;
        g_host.requests.clear();
        return;
    }
    switch (r.kind) {
        case KIND_SET_ADDRESS:
            // The host switches to the new address only now, after the status stage was completed
            // at the old one. From here device_answers needs the device to have switched too.
            g_host.address = r.setup[2];
            v.address = r.setup[2];
            g_host.nextRequestAt = now_us() + kAddressRecoveryUs;
            break;
        case KIND_DEVICE:
            v.deviceDescriptor = res.data;
            break;
        case KIND_CONFIG_HEADER:
            // Bytes 2 and 3 hold the total length of the configuration, low byte first: 43 00
            // means 67 bytes. The header is read first to learn this, then the whole is requested;
            // with fewer than 4 bytes there is no length to ask for.
            if (res.data.size() >= 4) {
                uint16_t total = uint16_t(res.data[2] | (res.data[3] << 8));
                g_host.requests.push_front(get_descriptor(KIND_CONFIG, 2, 0, total));
            } else {
                v.failed = true;
                g_host.requests.clear();
            }
            break;
        case KIND_CONFIG: {
            v.configuration = res.data;
            // Strings: languages, then every index the descriptors name.
            std::vector<uint8_t> indices;
            // Collects string indices once each in the order found; 0 means that no string is
            // named.
            auto add = [&](uint8_t index) {
                if (index == 0) {
                    return;
                }
                for (uint8_t i : indices) {
                    if (i == index) {
                        return;
                    }
                }
                indices.push_back(index);
            };
            if (v.deviceDescriptor.size() >= 17) {
                add(v.deviceDescriptor[14]);
                add(v.deviceDescriptor[15]);
                add(v.deviceDescriptor[16]);
            }
            const std::vector<uint8_t> &c = v.configuration;
            if (c.size() >= 9) {
                add(c[6]);
            }
            // Walks the descriptors by their own length byte and picks the string index of each
            // interface (type 4). A length of 0 ends the walk, which would otherwise never
            // advance.
            for (size_t i = 0; i + 1 < c.size() && c[i] > 0; i += c[i]) {
                if (c[i + 1] == 4 && i + 8 < c.size()) {
                    add(c[i + 8]);
                }
            }
            std::deque<Request> next;
            next.push_back(get_descriptor(KIND_STRING, 3, 0, 255));
            for (uint8_t index : indices) {
                next.push_back(get_descriptor(KIND_STRING, 3, index, 255));
            }
            uint8_t value = c.size() >= 6 ? c[5] : 1;
            next.push_back(make_request(KIND_SET_CONFIGURATION, 0x00, 9, value, 0, 0));
            // Put ahead of anything still queued, so the strings are read and the configuration is
            // set before other requests run.
            g_host.requests.insert(g_host.requests.begin(), next.begin(), next.end());
            break;
        }
        case KIND_STRING: {
            unsigned int index = r.setup[2];
            if (index > 0 && ok) {
                // Grows the list so that strings can be looked up by descriptor index; indices not
                // read stay empty.
                if (v.strings.size() <= index) {
                    v.strings.resize(index + 1);
                }
                v.strings[index] = decode_string(res.data);
            }
            break;
        }
        case KIND_SET_CONFIGURATION:
            // This releases the test requests and lets host_poll follow the endpoint. An endpoint
            // that is already open gets its open requests here; one that opens later is noticed by
            // host_poll.
            v.enumerated = true;
            if (endpoint()->is_open()) {
                queue_open_close(true);
            }
            break;
        case KIND_GET_LINE_CODING:
            if (ok) {
                v.lineCoding = res.data;
            }
            break;
        case KIND_CONTROL_LINE_STATE:
            if (ok) {
                // Taken from the request itself, as it has no data to read back. portOpen then
                // lets bulk_in_transaction take packets from the device.
                v.controlLineState = uint16_t(r.setup[2] | (r.setup[3] << 8));
                v.portOpen = v.controlLineState != 0;
            }
            break;
        default:
            break;
    }
}

// Records the result and frees the host for the next request. On a stall or time-out, data
// received so far is still kept in the result.
void finish_transfer(bool stalled, bool timedOut) {
    UsbHostRequestResult res;
    memcpy(res.setup, g_host.current.setup, 8);
    res.stalled = stalled;
    res.timedOut = timedOut;
    res.data = g_host.inData;
    g_host.active = false;
    g_host.transferSerial++;
    g_host.view.results.push_back(res);
    // Must precede after_request, which may push the time further out for the address recovery.
    if (g_host.nextRequestAt < now_us()) {
        g_host.nextRequestAt = now_us();
    }
    after_request(g_host.current, res);
}

// The context carries the serial of the transfer it was set for. If that transfer has ended, the
// serials differ and nothing happens; if not, the kick lets the host go on with the next request.
void transfer_timeout(void *context) {
    uint32_t serial = uint32_t(reinterpret_cast<uintptr_t>(context));
    if (g_host.active && serial == g_host.transferSerial) {
        finish_transfer(false, true);
        kick();
    }
}

uint16_t setup_length(const uint8_t *setup) {
    return uint16_t(setup[6] | (setup[7] << 8));
}

// After a reset both addresses are 0. A mismatch looks to the host like an absent device, and the
// transfer runs into its time-out.
bool device_answers() {
    return g_dev.attached && g_dev.controlEnabled && g_dev.address == g_host.address;
}

// One transaction of the control transfer in progress; true when it moved on.
bool control_transaction() {
    uint32_t &f = g_dev.flags[USB_EP_CONTROL];
    const uint8_t *setup = g_host.current.setup;
    switch (g_host.stage) {
        case STAGE_SETUP: {
            if (!device_answers()) {
                return false;  // no answer: the time-out ends it
            }
            memcpy(g_dev.controlRx, setup, 8);
            g_dev.controlRxLength = 8;
            // A new setup packet cancels what an earlier transfer left behind: a stall, an unsent
            // IN packet or unread data. Without this an old stall would end the new transfer at
            // once.
            f &= ~(USB_EP_TXPKTRDY | USB_EP_FORCESTALL | USB_EP_RX_DATA_BK0 | USB_EP_TXCOMP);
            f |= USB_EP_RXSETUP;
            g_dev.controlTxLength = 0;
            raise(USB_INT_EP(USB_EP_CONTROL));
            uint16_t length = setup_length(setup);
            // The top bit of the first byte gives the direction. With a length of 0 there is no
            // data stage, and the status is an IN packet in both directions.
            if (setup[0] & 0x80) {
                g_host.stage = length ? STAGE_DATA_IN : STAGE_STATUS_IN;
            } else {
                g_host.stage = length ? STAGE_DATA_OUT : STAGE_STATUS_IN;
            }
            return true;
        }
        case STAGE_DATA_IN:
        case STAGE_STATUS_IN:
        case STAGE_DATA_OUT: {
            if (!device_answers()) {
                return false;
            }
            // Tested before the setup flag, so a device may refuse a request without having
            // acknowledged the setup first.
            if (f & USB_EP_FORCESTALL) {
                f |= USB_EP_STALLSENT;
                raise(USB_INT_EP(USB_EP_CONTROL));
                finish_transfer(true, false);
                return true;
            }
            if (f & USB_EP_RXSETUP) {
                return false;  // the device has not taken the setup yet
            }
            if (g_host.stage == STAGE_DATA_OUT) {
                // The single receive buffer still holds the last packet; overwriting it would lose
                // data. Clearing the flag kicks the host to try again.
                if (f & USB_EP_RX_DATA_BK0) {
                    return false;
                }
                const std::vector<uint8_t> &out = g_host.current.out;
                // Sends the rest in packets of at most the control size; if that were 8, 20 bytes
                // would go as 8, 8 and 4. The amount comes from the queued data, while the length
                // in the setup only chose this stage.
                size_t n = out.size() - g_host.outSent;
                if (n > USB_CONTROL_PACKET_SIZE) {
                    n = USB_CONTROL_PACKET_SIZE;
                }
                memcpy(g_dev.controlRx, out.data() + g_host.outSent, n);
                g_dev.controlRxLength = unsigned(n);
                g_host.outSent += n;
                f |= USB_EP_RX_DATA_BK0;
                raise(USB_INT_EP(USB_EP_CONTROL));
                if (g_host.outSent >= out.size()) {
                    g_host.stage = STAGE_STATUS_IN;
                }
                return true;
            }
            if (!(f & USB_EP_TXPKTRDY)) {
                return false;
            }
            unsigned int n = g_dev.controlTxLength;
            // Taking the packet frees the buffer and tells the device through TXCOMP that it may
            // write the next one.
            f &= ~USB_EP_TXPKTRDY;
            f |= USB_EP_TXCOMP;
            raise(USB_INT_EP(USB_EP_CONTROL));
            if (g_host.stage == STAGE_STATUS_IN) {
                finish_transfer(false, false);
                return true;
            }
            g_host.inData.insert(g_host.inData.end(), g_dev.controlTx, g_dev.controlTx + n);
            // A short packet, even an empty one, or reaching the requested length ends the data
            // stage. With a packet size of 8, an 18-byte answer to a request for 64 ends at its
            // third packet of 2 bytes.
            if (n < USB_CONTROL_PACKET_SIZE || g_host.inData.size() >= setup_length(setup)) {
                g_host.stage = STAGE_STATUS_OUT;
            }
            return true;
        }
        case STAGE_STATUS_OUT:
            // The empty status packet uses the same buffer and flag as data, so it has to wait
            // until the device has released them.
            if (f & (USB_EP_RX_DATA_BK0 | USB_EP_RXSETUP)) {
                return false;
            }
            g_dev.controlRxLength = 0;
            f |= USB_EP_RX_DATA_BK0;
            raise(USB_INT_EP(USB_EP_CONTROL));
            finish_transfer(false, false);
            return true;
    }
    return false;
}

// Starts the next request when its time has come; true when something started.
bool start_request() {
    if (g_host.active || now_us() < g_host.nextRequestAt) {
        return false;
    }
    // Moves over one test request at a time, so port open and close requests queued meanwhile go
    // ahead of the remaining ones.
    if (g_host.requests.empty() && g_host.view.enumerated && !g_host.testRequests.empty()) {
        g_host.requests.push_back(g_host.testRequests.front());
        g_host.testRequests.pop_front();
    }
    if (g_host.requests.empty()) {
        return false;
    }
    Request r = g_host.requests.front();
    g_host.requests.pop_front();
    // A reset is complete within this step: it starts no transfer, has no time-out and leaves no
    // entry in the results.
    if (r.kind == KIND_RESET) {
        bus_reset();
        g_host.nextRequestAt = now_us() + kResetRecoveryUs;
        return true;
    }
    g_host.current = r;
    g_host.active = true;
    g_host.stage = STAGE_SETUP;
    g_host.outSent = 0;
    g_host.inData.clear();
    // The new serial is taken before the time-out is scheduled, since the event must carry the
    // number of this transfer.
    g_host.transferSerial++;
    kernel_host_schedule(now_us() + USB_BOARD_CONTROL_TIMEOUT_US, transfer_timeout,
                         reinterpret_cast<void *>(uintptr_t(g_host.transferSerial)));
    return true;
}

bool bulk_out_transaction() {
    if (!g_dev.configured || g_host.out.empty()) {
        return false;
    }
    // Bytes leave the host's queue only when the next bank is free, so a slow device delays data
    // without losing it.
    Bank &bank = g_dev.banks[g_dev.nextWrite];
    if (bank.full) {
        return false;  // the device holds the host off
    }
    unsigned int n = 0;
    while (n < USB_BULK_PACKET_SIZE && !g_host.out.empty()) {
        bank.data[n++] = g_host.out.front();
        g_host.out.pop_front();
    }
    bank.full = true;
    bank.length = n;
    g_dev.nextWrite ^= 1u;
    g_host.view.bytesToUnit += n;
    raise(USB_INT_EP(USB_EP_BULK_OUT));
    return true;
}

bool bulk_in_transaction() {
    uint32_t &f = g_dev.flags[USB_EP_BULK_IN];
    // Packets stay with the device until the port is open, so output written earlier is held
    // rather than dropped.
    if (!g_dev.configured || !(f & USB_EP_TXPKTRDY) || !g_host.view.portOpen) {
        return false;
    }
    // If the endpoint cannot take the packet, TXPKTRDY stays set and the same packet is offered
    // again after host_poll kicks.
    if (!endpoint()->write(g_dev.bulkIn, g_dev.bulkInLength)) {
        return false;
    }
    g_host.view.bytesFromUnit += g_dev.bulkInLength;
    f &= ~USB_EP_TXPKTRDY;
    f |= USB_EP_TXCOMP;
    raise(USB_INT_EP(USB_EP_BULK_IN));
    return true;
}

void host_step(void *) {
    // Cleared before anything else, so that kicks from the interrupt handler below can schedule
    // the following frame.
    g_host.stepScheduled = false;
    if (!g_dev.attached) {
        return;
    }
    bool moved = false;
    if (!g_host.active) {
        moved |= start_request();
    }
    if (g_host.active) {
        moved |= control_transaction();
    }
    moved |= bulk_out_transaction();
    moved |= bulk_in_transaction();
    // Runs after all transactions of the frame, so one call of the handler can see control and
    // bulk events together.
    deliver_interrupts();
    // Steps go on while something moved or a request is waiting to start. A transfer waiting for
    // the device asks for no step; the device's next action or the time-out wakes the host.
    if (moved || (!g_host.active && !g_host.requests.empty()) ||
        (!g_host.active && g_host.view.enumerated && !g_host.testRequests.empty())) {
        kick();
    }
}

void host_poll(void *, int mayBlock) {
    if (!g_dev.attached) {
        return;
    }
    UsbEndpoint *ep = endpoint();
    if (g_host.view.enumerated && !g_host.view.failed) {
        bool open = ep->is_open();
        // Compared with the state last queued, so one change of the endpoint queues one set of
        // requests.
        if (open != g_host.portOpenWanted) {
            queue_open_close(open);
            kick();
        }
    }
    ep->poll(mayBlock);
    // An endpoint that could not take a packet may take it now.
    if (g_dev.flags[USB_EP_BULK_IN] & USB_EP_TXPKTRDY) {
        kick();
    }
}

// Queues only the part known in advance; after_request adds the full configuration, the strings
// and the configuration choice from the answers. The second reset returns the device to address 0
// before it is given its own.
void queue_enumeration() {
    g_host.requests.push_back(reset_request());
    g_host.requests.push_back(get_descriptor(KIND_DEVICE_FIRST, 1, 0, 64));
    g_host.requests.push_back(reset_request());
    g_host.requests.push_back(
        make_request(KIND_SET_ADDRESS, 0x00, 5, USB_BOARD_DEVICE_ADDRESS, 0, 0));
    g_host.requests.push_back(get_descriptor(KIND_DEVICE, 1, 0, 18));
    g_host.requests.push_back(get_descriptor(KIND_CONFIG_HEADER, 2, 0, 9));
}

}  // namespace

void usb_board_host_bus_reset(void) {
    if (!g_dev.attached) {
        return;
    }
    // Abandons the transfer in progress without recording a result; the serial change disarms its
    // time-out. Test requests and unsent bulk bytes are kept. The reset itself happens in a later
    // step, when start_request reaches it in the queue.
    g_host.active = false;
    g_host.transferSerial++;
    g_host.requests.clear();
    g_host.view.enumerated = false;
    g_host.view.failed = false;
    g_host.view.portOpen = false;
    g_host.view.controlLineState = 0;
    g_host.portOpenWanted = false;
    queue_enumeration();
    kick();
}

// ---- device operations ----

void usb_device_start(usb_device_handler handler) {
    g_dev = DevicePort();
    // Requests and bytes queued before the device started must survive the fresh Host below, so
    // they are moved out first and put back after.
    std::deque<Request> tests = std::move(g_host.testRequests);
    std::deque<uint8_t> out = std::move(g_host.out);
    g_host = Host();
    g_host.testRequests = std::move(tests);
    g_host.out = std::move(out);
    g_dev.handler = handler;
    g_dev.attached = true;
    g_host.view.attached = true;
    endpoint();
    queue_enumeration();
    // Set before the kick, so that the first step can be scheduled for the end of the attach
    // delay.
    g_host.nextRequestAt = now_us() + kAttachDelayUs;
    kernel_host_add_poller(host_poll, nullptr);
    kick();
}

uint32_t usb_device_interrupt_status(void) {
    return g_dev.interrupts;
}

void usb_device_clear_interrupts(uint32_t bits) {
    g_dev.interrupts &= ~bits;
}

void usb_device_enable_control_endpoint(void) {
    g_dev.controlEnabled = true;
    kick();
}

void usb_device_set_address(uint8_t address) {
    g_dev.address = address & 0x7Fu;
    kick();
}

void usb_device_set_configured(int configured) {
    g_dev.configured = configured != 0;
    g_dev.banks[0].full = g_dev.banks[1].full = false;
    g_dev.nextRead = g_dev.nextWrite = 0;
    // Starts at 1 to leave the control endpoint alone, because the transfer that chose the
    // configuration may still need its flags for the status stage.
    for (unsigned int ep = 1; ep < USB_ENDPOINT_COUNT; ep++) {
        g_dev.flags[ep] = 0;
    }
    g_dev.bulkInLength = 0;
    kick();
}

// Combines stored flags with the received length in the upper 16 bits: 5 bytes waiting in bank 0
// read as 0x50000 plus the bank 0 flag.
uint32_t usb_device_endpoint_status(unsigned int ep) {
    if (ep >= USB_ENDPOINT_COUNT) {
        return 0;
    }
    uint32_t status = g_dev.flags[ep];
    if (ep == USB_EP_CONTROL) {
        status |= uint32_t(g_dev.controlRxLength) << 16;
    } else if (ep == USB_EP_BULK_OUT) {
        if (g_dev.banks[0].full) {
            status |= USB_EP_RX_DATA_BK0;
        }
        if (g_dev.banks[1].full) {
            status |= USB_EP_RX_DATA_BK1;
        }
        // With both banks full the length is that of the bank to be read next, matching what
        // usb_device_read_fifo returns.
        const Bank &current = g_dev.banks[g_dev.nextRead];
        if (current.full) {
            status |= uint32_t(current.length) << 16;
        }
    }
    return status;
}

void usb_device_set_endpoint_flags(unsigned int ep, uint32_t flags) {
    if (ep >= USB_ENDPOINT_COUNT) {
        return;
    }
    // The device may set only these two; the other flags report events and are set by the host
    // side.
    g_dev.flags[ep] |= flags & (USB_EP_TXPKTRDY | USB_EP_FORCESTALL);
    kick();
}

void usb_device_clear_endpoint_flags(unsigned int ep, uint32_t flags) {
    if (ep >= USB_ENDPOINT_COUNT) {
        return;
    }
    if (ep == USB_EP_BULK_OUT) {
        for (unsigned int b = 0; b < 2; b++) {
            if (flags & (b ? USB_EP_RX_DATA_BK1 : USB_EP_RX_DATA_BK0)) {
                g_dev.banks[b].full = false;
                // Releasing the bank being read moves reading on to the other one, so the device
                // must copy the data out before it clears the flag.
                if (b == g_dev.nextRead) {
                    g_dev.nextRead ^= 1u;
                }
            }
        }
    }
    g_dev.flags[ep] &= ~flags;
    kick();
}

// Copies without consuming: a second call returns the same bytes from the start, and bytes beyond
// max are not kept for a later call. The packet is released by clearing its endpoint flag. Returns
// 0 when there is nothing to read.
unsigned int usb_device_read_fifo(unsigned int ep, uint8_t *data, unsigned int max) {
    const uint8_t *src = nullptr;
    unsigned int n = 0;
    if (ep == USB_EP_CONTROL) {
        src = g_dev.controlRx;
        n = g_dev.controlRxLength;
    } else if (ep == USB_EP_BULK_OUT && g_dev.banks[g_dev.nextRead].full) {
        src = g_dev.banks[g_dev.nextRead].data;
        n = g_dev.banks[g_dev.nextRead].length;
    }
    if (n > max) {
        n = max;
    }
    if (n) {
        memcpy(data, src, n);
    }
    return n;
}

// Only fills the buffer, cutting longer data to one packet. Nothing is sent until the device sets
// TXPKTRDY, so the data has to be written first.
void usb_device_write_fifo(unsigned int ep, const uint8_t *data, unsigned int length) {
    if (ep == USB_EP_CONTROL) {
        g_dev.controlTxLength = length > USB_CONTROL_PACKET_SIZE ? USB_CONTROL_PACKET_SIZE : length;
        if (g_dev.controlTxLength) {
            memcpy(g_dev.controlTx, data, g_dev.controlTxLength);
        }
    } else if (ep == USB_EP_BULK_IN) {
        g_dev.bulkInLength = length > USB_BULK_PACKET_SIZE ? USB_BULK_PACKET_SIZE : length;
        if (g_dev.bulkInLength) {
            memcpy(g_dev.bulkIn, data, g_dev.bulkInLength);
        }
    }
}

// ---- host side ----

bool usb_board_set_endpoint(const char *setting, std::string *error) {
    g_endpointNone = false;
    if (strcmp(setting, "stdio") == 0) {
        g_endpoint.reset(usb_endpoint_stdio(-1, -1));
        return true;
    }
    if (strcmp(setting, "none") == 0) {
        g_endpoint.reset(usb_endpoint_none());
        g_endpointNone = true;
        return true;
    }
    // Accepts exactly "pty" or "pty:" with a link name after it; "ptyx" falls through to the
    // error. The name starts at the fifth character.
    if (strncmp(setting, "pty", 3) == 0 && (setting[3] == '\0' || setting[3] == ':')) {
        UsbEndpoint *pty = usb_endpoint_pty(setting[3] == ':' ? setting + 4 : "", error);
        if (!pty) {
            return false;
        }
        g_endpoint.reset(pty);
        return true;
    }
    *error = std::string("--usb takes stdio, pty[:LINK] or none, not ") + setting;
    return false;
}

bool usb_board_endpoint_is_none(void) {
    return g_endpointNone;
}

void usb_board_set_stop_at_eof(bool stop) {
    g_stopAtEof = stop;
}

bool usb_board_stop_at_eof(void) {
    return g_stopAtEof;
}

void usb_board_host_write(const void *data, size_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // May be called before the device is attached or configured; the bytes wait in the queue until
    // bulk_out_transaction can send them.
    g_host.out.insert(g_host.out.end(), p, p + length);
    kick();
}

void usb_board_host_discard(void) {
    g_host.out.clear();
}

void usb_board_use_test_endpoint(bool open) {
    g_endpoint.reset(usb_endpoint_test(open));
}

void usb_board_test_open(bool open) {
    usb_endpoint_test_open(endpoint(), open);
}

std::string usb_board_test_take_output(void) {
    return usb_endpoint_test_take(endpoint());
}

void usb_board_use_stdio_fds(int inFd, int outFd) {
    g_endpoint.reset(usb_endpoint_stdio(inFd, outFd));
}

// Queues a copy of the request to run after enumeration; its outcome is appended to the view's
// results.
void usb_board_host_request(const uint8_t setup[8], const uint8_t *data, size_t length) {
    Request r;
    r.kind = KIND_OTHER;
    memcpy(r.setup, setup, 8);
    if (data && length) {
        r.out.assign(data, data + length);
    }
    g_host.testRequests.push_back(r);
    kick();
}

void usb_board_host_set_line_coding(const uint8_t coding[7]) {
    // Takes effect at the next opening of the port, when queue_open_close copies it into a
    // request.
    memcpy(g_lineCoding, coding, 7);
}

const UsbHostView &usb_board_host_view(void) {
    // Refers to the live state, which changes as the host steps; copy what has to be compared
    // later.
    return g_host.view;
}

bool usb_board_host_idle(void) {
    // Idle means nothing is queued, in progress or scheduled on the host side, and no bulk packet
    // waits in either direction. Packets held back because the port is closed count as work.
    return !g_host.active && g_host.requests.empty() && g_host.testRequests.empty() &&
           g_host.out.empty() && !g_dev.banks[0].full && !g_dev.banks[1].full &&
           !(g_dev.flags[USB_EP_BULK_IN] & USB_EP_TXPKTRDY) && !g_host.stepScheduled;
}

// ---- Options, checks and scenario kinds -----------------------------------------

namespace {

bool usb_kind(const std::string &args, ScenarioAction *action, std::string *error) {
    if (args.empty()) {
        *error = "usb takes the TEXT of one line";
        return false;
    }
    // Ends the line with a carriage return, as the Enter key would. The action holds its own copy,
    // since it runs after args is gone.
    const std::string line = args + "\r";
    *action = [line]() { usb_board_host_write(line.data(), line.size()); };
    return true;
}

// A scenario's usb lines need a host to write them.
bool check_scenario_host(std::string *error) {
    if (usb_board_endpoint_is_none() && scenario_kind_count("usb") > 0) {
        *error =
            "the scenario has usb lines, but --usb none leaves no host to write them; use --usb "
            "pty or stdio";
        return false;
    }
    return true;
}

}  // namespace

void usb_board_register(void) {
    // Makes repeated calls harmless; otherwise the option, the check and the scenario kind would
    // be added twice.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    board_add_option({"--usb",
                      "stdio|pty[:LINK]|none",
                      "the USB serial port's host (README: Talking to it):",
                      usb_board_set_endpoint,
                      {{"stdio",
                        "this terminal, or the pipes of standard input and output "
                        "(the default)"},
                       {"pty[:LINK]",
                        "a pseudo-terminal, its path printed at start and "
                        "linked at LINK"},
                       {"none", "no host: the port is never plugged in"}}});
    board_add_options_check(check_scenario_host);
    scenario_add_kind("usb", SCENARIO_EVENT, usb_kind);
}
