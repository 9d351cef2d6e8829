/*
 * Models the MCP2515 CAN controller at register level, between a host's SPI transfers and the
 * simulated bus. The host brackets each command with select() and deselect() and clocks bytes
 * through exchange(), a small state machine that ends in register reads and writes. Setting TXREQ
 * or changing mode leads to tx_requested(), which asks the bus for a turn, starts a loopback or
 * records an error. Frames from the bus or the loopback go through accept(), which filters them
 * into one of two receive buffers. The register array is the state all these paths share, and the
 * flags in CANINTF tell the host what happened.
 */
#include "mcp2515.h"

#include <string.h>

namespace mcp2515 {

namespace {

// RTS, LOAD_TX and READ_RX are base codes whose low bits select buffers and start positions, so
// exchange() compares them under a mask.
enum Instruction : uint8_t {
    INSTR_WRITE = 0x02, INSTR_READ = 0x03, INSTR_BIT_MODIFY = 0x05, INSTR_LOAD_TX = 0x40,
    INSTR_RTS = 0x80, INSTR_READ_RX = 0x90, INSTR_READ_STATUS = 0xA0, INSTR_RX_STATUS = 0xB0,
    INSTR_RESET = 0xC0,
};

const uint8_t kCanctrlReset = 0x87;  // configuration mode requested, clock out on, /8
const uint8_t kExide = 0x08;         // SIDL: extended identifier
const uint8_t kSrr = 0x10;           // SIDL of a received standard frame: remote request
const uint8_t kRtr = 0x40;           // DLC register: remote frame
const uint8_t kBukt = 0x04;          // RXB0CTRL: roll over to RXB1
const uint8_t kRxRtr = 0x08;         // RXBnCTRL: a remote frame was received

// The three transmit buffers lie 16 registers apart, each starting with its control register.
uint8_t tx_base(int buffer) {
    return (uint8_t)(TXB0CTRL + 0x10 * buffer);
}

// Filters, masks and bit timing take writes only in configuration mode.
bool config_only(uint8_t a) {
    return a <= 0x0B || (a >= 0x10 && a <= 0x1B) || (a >= 0x20 && a <= 0x2A);
}

// Elsewhere the chip does not honour the mask, and modify_register() turns the operation into a
// plain write.
bool bit_modifiable(uint8_t a) {
    const uint8_t low = a & 0x0F;
    return a == BFPCTRL || a == TXRTSCTRL || low == 0x0F || a == CNF1 || a == CNF2 || a == CNF3 ||
           a == CANINTE || a == CANINTF || a == EFLG || a == TXB0CTRL || a == TXB1CTRL ||
           a == TXB2CTRL || a == RXB0CTRL || a == RXB1CTRL;
}

// The identifier held in SIDH, SIDL, EID8, EID0 at `r`.
uint32_t id_of(const uint8_t *r, bool extended) {
    // The top 8 bits sit in SIDH and the low 3 in the top of SIDL: 0x7DF is held as FB E0.
    if (!extended) {
        return ((uint32_t)r[0] << 3) | (r[1] >> 5);
    }
    return ((uint32_t)r[0] << 21) | ((uint32_t)(r[1] >> 5) << 18) | ((uint32_t)(r[1] & 3) << 16) |
           ((uint32_t)r[2] << 8) | r[3];
}

}  // namespace

// Adds up the time quanta of one bit and divides the oscillator by them. With CNF1 to CNF3 at 00,
// 90, 02 the bit is 1 + 1 + 3 + 3 = 8 quanta of two clocks each, so the rate is the oscillator
// over 16. Zero means the settings are unusable, which callers treat as being off the bus.
uint32_t bit_rate_of(uint8_t cnf1, uint8_t cnf2, uint8_t cnf3) {
    const uint32_t brp = cnf1 & 0x3F;
    const uint32_t prseg = (cnf2 & 0x07) + 1;
    const uint32_t phseg1 = ((cnf2 >> 3) & 0x07) + 1;
    // BTLMODE clear: phase segment 2 is the larger of PHSEG1 and the
    // information processing time (2 quanta).
    const uint32_t phseg2 = (cnf2 & 0x80) ? (cnf3 & 0x07) + 1 : (phseg1 > 2 ? phseg1 : 2);
    const uint32_t sjw = (cnf1 >> 6) + 1;
    const uint32_t quanta = 1 + prseg + phseg1 + phseg2;
    // The chip's timing rules: PS2 at least 2 quanta, PS2 > SJW, PROP + PS1 >= PS2.
    if (phseg2 < 2 || phseg2 <= sjw - 1 || prseg + phseg1 < phseg2 || quanta < 5 ||
        quanta > 25) {
        return 0;
    }
    return kOscillatorHz / (2 * (brp + 1) * quanta);
}

Chip::Chip() {
    reset();
}

// Leaves the old bus first so that it keeps no pointer to this chip. A null bus disconnects it.
void Chip::connect(CanBus *bus) {
    if (bus_ != nullptr) {
        bus_->detach(this);
    }
    bus_ = bus;
    if (bus_ != nullptr) {
        bus_->attach(this);
    }
}

// Clearing onWire_ makes frame_sent() skip the buffer flags if a frame was on the wire at reset.
// The bus connection stays.
void Chip::reset() {
    memset(regs_, 0, sizeof regs_);
    regs_[CANSTAT] = (uint8_t)(MODE_CONFIG << 5);
    regs_[CANCTRL] = kCanctrlReset;
    onWire_ = -1;
}

// Each falling chip select starts a new command, whatever state the last transfer ended in.
void Chip::select() {
    spi_ = SPI_COMMAND;
}

// Takes one byte from the host and returns the byte shifted out at the same time, 0xFF when there
// is nothing to say. The address and command are held between calls, so the meaning of a byte
// depends on those since select().
uint8_t Chip::exchange(uint8_t out) {
    spiBytes_++;
    switch (spi_) {
        case SPI_IDLE:
        case SPI_DONE:
            return 0xFF;
        case SPI_COMMAND:
            command_ = out;
            if (out == INSTR_RESET) {
                reset();
                spi_ = SPI_DONE;
            } else if (out == INSTR_READ || out == INSTR_WRITE || out == INSTR_BIT_MODIFY) {
                spi_ = SPI_ADDRESS;
            } else if (out == INSTR_READ_STATUS || out == INSTR_RX_STATUS) {
                spi_ = SPI_STATUS;
            } else if ((out & 0xF8) == INSTR_RTS) {
                for (int b = 0; b < 3; ++b) {
                    if (out & (1 << b)) {
                        // Goes through write_register() so that a request made by this instruction
                        // has the same effects as one written to the control register.
                        write_register(tx_base(b), regs_[tx_base(b)] | TXREQ);
                    }
                }
                spi_ = SPI_DONE;
            } else if ((out & 0xF8) == INSTR_LOAD_TX && (out & 7) <= 5) {
                // Bits 2 and 1 pick the buffer and bit 0 the start: the identifier at offset 1 or
                // the data at offset 6. For 0x43 that is buffer 1, data.
                address_ = (uint8_t)(tx_base((out & 7) >> 1) + ((out & 1) ? 6 : 1));
                spi_ = SPI_WRITE;
            } else if ((out & 0xF9) == INSTR_READ_RX) {
                // Bit 2 picks the buffer and bit 1 the start, identifier or data: 0x96 reads the
                // data of buffer 1. command_ keeps the code because deselect() needs it to free
                // that buffer.
                address_ = (uint8_t)(RXB0CTRL + ((out & 4) ? 0x10 : 0) + ((out & 2) ? 6 : 1));
                spi_ = SPI_READ;
            } else {
                spi_ = SPI_DONE;
            }
            return 0xFF;
        case SPI_ADDRESS:
            address_ = out & 0x7F;
            spi_ = command_ == INSTR_READ    ? SPI_READ
                   : command_ == INSTR_WRITE ? SPI_WRITE
                                             : SPI_MODIFY_MASK;
            return 0xFF;
        case SPI_READ: {
            const uint8_t value = read_register(address_);
            // The address advances after every byte and wraps from 0x7F to 0, which lets the host
            // read a run of registers in one transfer.
            address_ = (address_ + 1) & 0x7F;
            return value;
        }
        case SPI_WRITE:
            write_register(address_, out);
            address_ = (address_ + 1) & 0x7F;
            return 0xFF;
        case SPI_MODIFY_MASK:
            mask_ = out;
            spi_ = SPI_MODIFY_DATA;
            return 0xFF;
        case SPI_MODIFY_DATA:
            modify_register(address_, mask_, out);
            spi_ = SPI_DONE;
            return 0xFF;
        case SPI_STATUS:
            // The state does not change, so the host can keep clocking and gets a fresh status
            // each time.
            return command_ == INSTR_READ_STATUS ? read_status() : rx_status();
    }
    return 0xFF;
}

void Chip::deselect() {
    // READ RX BUFFER frees the buffer it read when chip select rises.
    if (spi_ != SPI_IDLE && (command_ & 0xF9) == INSTR_READ_RX) {
        regs_[CANINTF] &= (uint8_t) ~((command_ & 4) ? RX1IF : RX0IF);
    }
    spi_ = SPI_IDLE;
}

uint8_t Chip::read_register(uint8_t address) {
    address &= 0x7F;
    // CANSTAT and CANCTRL appear at offsets 0x0E and 0x0F of every 16-register row, but each is
    // stored once.
    if ((address & 0x0F) == 0x0E) {
        return regs_[CANSTAT];
    }
    if ((address & 0x0F) == 0x0F) {
        return regs_[CANCTRL];
    }
    return regs_[address];
}

void Chip::modify_register(uint8_t address, uint8_t mask, uint8_t value) {
    address &= 0x7F;
    if (!bit_modifiable(address)) {
        mask = 0xFF;
    }
    // Read and write go through the normal register paths, so read-only bits and side effects such
    // as a mode change apply here too. Old value 0x87 with mask 0xE0 and data 0 gives 0x07: only
    // the mode request changes.
    const uint8_t old = read_register(address);
    write_register(address, (uint8_t)((old & ~mask) | (value & mask)));
}

// The checks run from the special addresses to the plain ones, and every host write comes through
// here. Writes that the current mode or the register does not permit are dropped silently.
void Chip::write_register(uint8_t address, uint8_t value) {
    address &= 0x7F;
    const uint8_t low = address & 0x0F;
    if (low == 0x0E || address == TEC || address == REC) {
        return;  // read-only
    }
    if (low == 0x0F) {
        regs_[CANCTRL] = value;
        if (value & 0x10) {  // ABAT: abort every pending transmission
            for (int b = 0; b < 3; ++b) {
                if (regs_[tx_base(b)] & TXREQ && b != onWire_) {
                    regs_[tx_base(b)] = (uint8_t)((regs_[tx_base(b)] & ~TXREQ) | ABTF);
                }
            }
        }
        const uint8_t requested = value >> 5;
        // A mode code above configuration is stored in CANCTRL but leaves the current mode alone.
        // A valid one takes effect at once.
        if (requested <= MODE_CONFIG) {
            const uint8_t was = mode();
            regs_[CANSTAT] = (uint8_t)((regs_[CANSTAT] & 0x1F) | (requested << 5));
            // Buffers requested earlier may become sendable in the new mode. Aborts are handled
            // above first, so a buffer aborted by the same write is not sent.
            if (was != requested) {
                tx_requested();
            }
        }
        return;
    }
    if (config_only(address) && mode() != MODE_CONFIG) {
        return;
    }
    if (address >= RXB0CTRL) {
        // Receive buffers are read-only but for RXM and BUKT.
        if (address == RXB0CTRL) {
            regs_[address] = (uint8_t)((regs_[address] & 0x0B) | (value & 0x64) |
                                       ((value & kBukt) ? 0x02 : 0));
        } else if (address == RXB1CTRL) {
            // The low bits hold the remote flag and filter hit that store() put there; the host
            // can change only the receive mode.
            regs_[address] = (uint8_t)((regs_[address] & 0x0F) | (value & 0x60));
        }
        return;
    }
    switch (address) {
        case EFLG:  // only the overflow flags can be written (cleared)
            regs_[address] = (uint8_t)((regs_[address] & 0x3F) | (value & 0xC0));
            return;
        case TXB0CTRL:
        case TXB1CTRL:
        case TXB2CTRL: {
            // Only a change of TXREQ from 0 to 1 starts a transmission and clears the old abort,
            // lost-arbitration and error flags. Rewriting a pending buffer's control register can
            // change its priority but keeps those flags. The host cannot set them itself.
            const bool was = regs_[address] & TXREQ;
            uint8_t keep = regs_[address] & (ABTF | MLOA | TXERR);
            if (value & TXREQ) {
                keep = was ? keep : 0;
            }
            regs_[address] = (uint8_t)(keep | (value & (TXREQ | 0x03)));
            if ((value & TXREQ) && !was) {
                tx_requested();
            }
            return;
        }
        default:
            regs_[address] = value;
            return;
    }
}

// Zero outside normal and listen-only mode makes CanBus::matches() fail, so the bus neither polls
// the chip nor delivers to it. Loopback reads the timing registers directly instead.
uint32_t Chip::bit_rate() const {
    const Mode m = mode();
    if (m != MODE_NORMAL && m != MODE_LISTEN) {
        return 0;
    }
    return bit_rate_of(regs_[CNF1], regs_[CNF2], regs_[CNF3]);
}

// Returns -1 when no buffer has TXREQ set. The two low control bits are the priority, 3 being the
// highest.
int Chip::best_pending_buffer() const {
    int best = -1;
    int bestPriority = -1;
    // Equal priorities: the higher buffer number goes first.
    for (int b = 2; b >= 0; --b) {
        const uint8_t ctrl = regs_[tx_base(b)];
        if ((ctrl & TXREQ) && (ctrl & 3) > bestPriority) {
            best = b;
            bestPriority = ctrl & 3;
        }
    }
    return best;
}

namespace {

// `r` points at SIDH, so r[4] is the length register and the data starts at r[5]. All 8 data bytes
// are copied whatever the length says; CanFrame::bytes() decides how many count.
CanFrame frame_of_buffer(const uint8_t *r) {
    CanFrame f;
    f.extended = r[1] & kExide;
    f.id = id_of(r, f.extended);
    f.remote = r[4] & kRtr;
    f.dlc = r[4] & 0x0F;
    memcpy(f.data, r + 5, 8);
    return f;
}

}  // namespace

// Has to be called whenever a pending buffer may have become sendable: after a new request, a mode
// change or the end of a frame. It sends nothing itself; the frame is picked when the bus
// arbitrates or the loopback event runs.
void Chip::tx_requested() {
    const int b = best_pending_buffer();
    if (b < 0) {
        return;
    }
    if (mode() == MODE_LOOPBACK) {
        // One loopback event is outstanding at a time; further requests wait, since
        // loopback_send() calls back here for the next buffer.
        if (bus_ != nullptr && !loopbackDue_) {
            loopbackDue_ = true;
            const CanFrame f = frame_of_buffer(&regs_[tx_base(b) + 1]);
            const uint32_t rate = bit_rate_of(regs_[CNF1], regs_[CNF2], regs_[CNF3]);
            // Without a usable bit rate a fixed 100 us is taken, which also avoids dividing by
            // zero. The delay is at least 1 us, so time moves on between frames.
            const uint64_t us = rate ? can_frame_bits(f) * 1000000ull / rate : 100;
            bus_->clock()->at(bus_->clock()->now_us() + (us ? us : 1), [this]() {
                loopbackDue_ = false;
                loopback_send();
            });
        }
        return;
    }
    if (mode() != MODE_NORMAL) {
        return;
    }
    if (bus_ != nullptr && bus_->matches(bit_rate())) {
        bus_->request(this);
        return;
    }
    // No bus at this rate: every attempt ends in an error frame and the
    // transmit error counter climbs to error passive, where it stays without
    // an acknowledgement.
    for (int n = 0; n < 3; ++n) {
        // TXREQ stays set, so the buffers remain pending and can still be sent if the chip later
        // matches the bus.
        if (regs_[tx_base(n)] & TXREQ) {
            regs_[tx_base(n)] |= TXERR;
        }
    }
    // 128 is the count at which a CAN node becomes error passive.
    regs_[TEC] = 128;
    regs_[EFLG] |= EWARN | TXWAR | TXEP;
    regs_[CANINTF] |= ERRIF | MERRF;
}

void Chip::loopback_send() {
    const int b = best_pending_buffer();
    // The mode may have changed or the buffer been aborted since the event was scheduled, so both
    // are checked again and the buffer is chosen afresh.
    if (b < 0 || mode() != MODE_LOOPBACK) {
        return;
    }
    const CanFrame f = frame_of_buffer(&regs_[tx_base(b) + 1]);
    // TXREQ must be cleared before tx_requested() below, or the same buffer would be sent again
    // without end.
    regs_[tx_base(b)] &= (uint8_t)~TXREQ;
    regs_[CANINTF] |= (uint8_t)(TX0IF << b);
    // The frame passes the same filters as one from the bus, so it can be refused or overflow a
    // full buffer.
    accept(f);
    tx_requested();
}

bool Chip::pending_frame(CanFrame *frame) {
    if (mode() != MODE_NORMAL) {
        return false;
    }
    const int b = best_pending_buffer();
    if (b < 0) {
        return false;
    }
    *frame = frame_of_buffer(&regs_[tx_base(b) + 1]);
    // Remembers the buffer behind the offered frame, so that frame_sent() completes that one even
    // if the host requests a higher-priority buffer in the meantime.
    onWire_ = b;
    return true;
}

void Chip::frame_sent(uint64_t atUs) {
    (void)atUs;
    // Negative after a reset during transmission: the frame still went out on the bus, but no
    // buffer is marked as sent.
    if (onWire_ >= 0) {
        regs_[tx_base(onWire_)] &= (uint8_t) ~(TXREQ | TXERR);
        regs_[CANINTF] |= (uint8_t)(TX0IF << onWire_);
        onWire_ = -1;
    }
    if (regs_[TEC] > 0) {
        regs_[TEC]--;
    }
    // Asks for the next turn if another buffer is still pending.
    tx_requested();
}

void Chip::frame_received(const CanFrame &frame, uint64_t atUs) {
    (void)atUs;
    const Mode m = mode();
    // Listen-only mode receives like normal mode, while pending_frame() keeps it from sending.
    if (m == MODE_NORMAL || m == MODE_LISTEN) {
        accept(frame);
    }
}

// A mask bit of 1 means the identifier bit must equal the filter's, and 0 means it is ignored:
// mask 0x7F8 with filter 0x7E8 takes 0x7E8 to 0x7EF. The filter's own EXIDE bit decides which
// frame format it takes, whatever the mask.
bool Chip::filter_matches(const CanFrame &frame, uint8_t filterAddr, uint8_t maskAddr) const {
    const uint8_t *f = &regs_[filterAddr];
    const uint8_t *m = &regs_[maskAddr];
    if (((f[1] & kExide) != 0) != frame.extended) {
        return false;
    }
    if (frame.extended) {
        return ((frame.id ^ id_of(f, true)) & id_of(m, true)) == 0;
    }
    // A standard frame: the extended bits of mask and filter apply to the first
    // two data bytes.
    const uint8_t d0 = frame.bytes() > 0 ? frame.data[0] : 0;
    const uint8_t d1 = frame.bytes() > 1 ? frame.data[1] : 0;
    return ((frame.id ^ id_of(f, false)) & id_of(m, false)) == 0 && ((d0 ^ f[2]) & m[2]) == 0 &&
           ((d1 ^ f[3]) & m[3]) == 0;
}

// Buffer 0 is tried first with filters 0 and 1, then buffer 1 with filters 2 to 5. The RXnIF flags
// double as "buffer full" marks, so a message is not overwritten until its flag is cleared.
void Chip::accept(const CanFrame &frame) {
    static const uint8_t kFilters[6] = {RXF0SIDH, RXF1SIDH, RXF2SIDH,
                                        RXF3SIDH, RXF4SIDH, RXF5SIDH};
    int hit0 = -1;
    // Both receive-mode bits set turn the filters off; the frame is taken and reported as filter
    // 0.
    if (((regs_[RXB0CTRL] >> 5) & 3) == 3) {
        hit0 = 0;
    } else {
        for (int i = 0; i < 2 && hit0 < 0; ++i) {
            if (filter_matches(frame, kFilters[i], RXM0SIDH)) {
                hit0 = i;
            }
        }
    }
    if (hit0 >= 0) {
        if (!(regs_[CANINTF] & RX0IF)) {
            // A frame that matched here does not go on to filters 2 to 5, even when buffer 0 is
            // full. It either rolls over to buffer 1, keeping its original filter number, or is
            // lost.
            store(0, frame, hit0);
        } else if (regs_[RXB0CTRL] & kBukt) {
            if (!(regs_[CANINTF] & RX1IF)) {
                store(1, frame, hit0);
            } else {
                overflow(RX1OVR);
            }
        } else {
            overflow(RX0OVR);
        }
        return;
    }
    int hit1 = -1;
    if (((regs_[RXB1CTRL] >> 5) & 3) == 3) {
        hit1 = 2;
    } else {
        for (int i = 2; i < 6 && hit1 < 0; ++i) {
            if (filter_matches(frame, kFilters[i], RXM1SIDH)) {
                hit1 = i;
            }
        }
    }
    // Unwanted frames are only counted; they raise no flag and are not losses.
    if (hit1 < 0) {
        filtered_++;
        return;
    }
    if (regs_[CANINTF] & RX1IF) {
        overflow(RX1OVR);
        return;
    }
    store(1, frame, hit1);
}

// The message already in the buffer is kept and the new frame is dropped.
void Chip::overflow(uint8_t flag) {
    regs_[EFLG] |= flag;
    regs_[CANINTF] |= ERRIF;
    lost_++;
}

// Writes the register layout that id_of() reads: 0x18DAF110 becomes C6 CA F1 10, where CA holds
// identifier bits 20 to 18, the EXIDE bit and bits 17 to 16. The caller must have checked that the
// buffer is free.
void Chip::store(int buffer, const CanFrame &frame, int filterHit) {
    const uint8_t base = buffer == 0 ? RXB0CTRL : RXB1CTRL;
    uint8_t *r = &regs_[base + 1];
    if (frame.extended) {
        r[0] = (uint8_t)(frame.id >> 21);
        r[1] = (uint8_t)((((frame.id >> 18) & 7) << 5) | kExide | ((frame.id >> 16) & 3));
        r[2] = (uint8_t)(frame.id >> 8);
        r[3] = (uint8_t)frame.id;
        r[4] = (uint8_t)((frame.remote ? kRtr : 0) | (frame.dlc & 0x0F));
    } else {
        r[0] = (uint8_t)(frame.id >> 3);
        // A standard remote frame is marked here in SIDL, an extended one in the length register;
        // the control register's remote flag below covers both.
        r[1] = (uint8_t)(((frame.id & 7) << 5) | (frame.remote ? kSrr : 0));
        r[2] = 0;
        r[3] = 0;
        r[4] = (uint8_t)(frame.dlc & 0x0F);
    }
    // Clears the previous message's data, so bytes past the length read as zero.
    memset(r + 5, 0, 8);
    memcpy(r + 5, frame.data, (size_t)frame.bytes());
    uint8_t ctrl = regs_[base];
    // Buffer 0 has one filter-hit bit, with its rollover bits just above, so only that bit may be
    // cleared; buffer 1 has three.
    ctrl &= (uint8_t) ~(kRxRtr | (buffer == 0 ? 0x01 : 0x07));
    ctrl |= frame.remote ? kRxRtr : 0;
    ctrl |= (uint8_t)(buffer == 0 ? (filterHit & 1) : filterHit);
    regs_[base] = ctrl;
    regs_[CANINTF] |= buffer == 0 ? RX0IF : RX1IF;
    accepted_++;
}

uint8_t Chip::read_status() const {
    const uint8_t intf = regs_[CANINTF];
    // Packs the flags a driver polls for into one byte: the two receive flags, then a pending and
    // a sent bit for each transmit buffer. A message in buffer 0 while buffer 1 is waiting to send
    // gives 0x01 + 0x10 = 0x11.
    return (uint8_t)((intf & RX0IF ? 0x01 : 0) | (intf & RX1IF ? 0x02 : 0) |
                     (regs_[TXB0CTRL] & TXREQ ? 0x04 : 0) | (intf & TX0IF ? 0x08 : 0) |
                     (regs_[TXB1CTRL] & TXREQ ? 0x10 : 0) | (intf & TX1IF ? 0x20 : 0) |
                     (regs_[TXB2CTRL] & TXREQ ? 0x40 : 0) | (intf & TX2IF ? 0x80 : 0));
}

uint8_t Chip::rx_status() const {
    const uint8_t intf = regs_[CANINTF];
    uint8_t status = (uint8_t)((intf & RX0IF ? 0x40 : 0) | (intf & RX1IF ? 0x80 : 0));
    // With both buffers full the top bits show both, but the format and filter bits describe
    // buffer 0. A standard data frame taken there by filter 1 gives 0x41.
    const int buffer = (intf & RX0IF) ? 0 : (intf & RX1IF) ? 1 : -1;
    if (buffer >= 0) {
        const uint8_t base = buffer == 0 ? RXB0CTRL : RXB1CTRL;
        const bool ext = regs_[base + 2] & kExide;
        const bool remote = regs_[base] & kRxRtr;
        status |= (uint8_t)((ext ? 0x10 : 0) | (remote ? 0x08 : 0));
        status |= (uint8_t)(buffer == 0 ? (regs_[base] & 1) : (regs_[base] & 7));
    }
    return status;
}

}  // namespace mcp2515
