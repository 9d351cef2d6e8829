// A register-level model of the MCP2515 stand-alone CAN controller, as its SPI
// side and its CAN side behave.
//
// SPI side (one byte per exchange while chip select is low):
//   0xC0 RESET                      registers to their reset values, configuration mode
//   0x03 READ  addr, data...        reads from addr on, the address incrementing
//   0x02 WRITE addr, data...        writes from addr on
//   0x05 BIT MODIFY addr mask data  on the bit-modifiable registers; others take
//                                   the whole byte, as the chip does
//   0xA0 READ STATUS, 0xB0 RX STATUS, 0x80..0x87 RTS, 0x40..0x45 LOAD TX BUFFER,
//   0x90..0x96 READ RX BUFFER       the chip's short forms
// Anything else is ignored until chip select rises.
//
// CAN side: a CanNode at the bit rate decoded from CNF1..CNF3 against a 16 MHz
// oscillator. Operating modes from CANCTRL.REQOP (reported in CANSTAT.OPMOD):
// normal, sleep, loopback, listen-only, configuration. CNF, filters and masks
// take writes only in configuration mode. Three transmit buffers with TXREQ,
// priority and abort; two receive buffers with the chip's acceptance filtering:
// mask 0 with filters 0 and 1 for RXB0, mask 1 with filters 2 to 5 for RXB1, a
// filter's EXIDE choosing standard or extended frames, for standard frames the
// mask's and filter's extended bits applied to the first two data bytes;
// RXBnCTRL.RXM 11 receives everything; BUKT rolls a frame for a full RXB0 over
// to RXB1; a frame for a full buffer sets the overflow flag in EFLG and is lost.
// A controller whose bit rate is not the bus's hears nothing; its transmit
// request never completes (TXERR set, the error counter at error passive).
#pragma once

#include <stdint.h>

#include "can_bus.h"

namespace mcp2515 {

enum Register : uint8_t {
    RXF0SIDH = 0x00, RXF1SIDH = 0x04, RXF2SIDH = 0x08, BFPCTRL = 0x0C, TXRTSCTRL = 0x0D,
    CANSTAT = 0x0E, CANCTRL = 0x0F, RXF3SIDH = 0x10, RXF4SIDH = 0x14, RXF5SIDH = 0x18,
    TEC = 0x1C, REC = 0x1D, RXM0SIDH = 0x20, RXM1SIDH = 0x24, CNF3 = 0x28, CNF2 = 0x29,
    CNF1 = 0x2A, CANINTE = 0x2B, CANINTF = 0x2C, EFLG = 0x2D, TXB0CTRL = 0x30,
    TXB1CTRL = 0x40, TXB2CTRL = 0x50, RXB0CTRL = 0x60, RXB1CTRL = 0x70,
};

enum Mode : uint8_t { MODE_NORMAL = 0, MODE_SLEEP = 1, MODE_LOOPBACK = 2, MODE_LISTEN = 3,
                      MODE_CONFIG = 4 };

// CANINTF bits.
enum : uint8_t { RX0IF = 0x01, RX1IF = 0x02, TX0IF = 0x04, TX1IF = 0x08, TX2IF = 0x10,
                 ERRIF = 0x20, WAKIF = 0x40, MERRF = 0x80 };
// EFLG bits.
enum : uint8_t { EWARN = 0x01, RXWAR = 0x02, TXWAR = 0x04, RXEP = 0x08, TXEP = 0x10,
                 TXBO = 0x20, RX0OVR = 0x40, RX1OVR = 0x80 };
// TXBnCTRL bits.
enum : uint8_t { TXREQ = 0x08, TXERR = 0x10, MLOA = 0x20, ABTF = 0x40 };

const uint32_t kOscillatorHz = 16000000u;

// The bit rate CNF1..CNF3 give with a 16 MHz oscillator; 0 when they describe
// no valid bit timing.
uint32_t bit_rate_of(uint8_t cnf1, uint8_t cnf2, uint8_t cnf3);

class Chip : public CanNode {
  public:
    Chip();
    // Puts the controller on `bus` (nullptr: no bus).
    void connect(CanBus *bus);

    // SPI side.
    void select();
    uint8_t exchange(uint8_t out);
    void deselect();

    // CanNode.
    uint32_t bit_rate() const override;
    bool pending_frame(CanFrame *frame) override;
    void frame_sent(uint64_t atUs) override;
    void frame_received(const CanFrame &frame, uint64_t atUs) override;

    // Test API.
    uint8_t reg(uint8_t address) const { return regs_[address & 0x7F]; }
    void poke(uint8_t address, uint8_t value) { regs_[address & 0x7F] = value; }
    Mode mode() const { return (Mode)(regs_[CANSTAT] >> 5); }
    void reset();
    uint64_t frames_accepted() const { return accepted_; }
    uint64_t frames_filtered() const { return filtered_; }
    uint64_t frames_lost() const { return lost_; }
    uint64_t spi_bytes() const { return spiBytes_; }

  private:
    enum SpiState : uint8_t { SPI_IDLE, SPI_COMMAND, SPI_ADDRESS, SPI_READ, SPI_WRITE,
                              SPI_MODIFY_MASK, SPI_MODIFY_DATA, SPI_STATUS, SPI_DONE };
    void write_register(uint8_t address, uint8_t value);
    void modify_register(uint8_t address, uint8_t mask, uint8_t value);
    uint8_t read_register(uint8_t address);
    void tx_requested();
    void loopback_send();
    int best_pending_buffer() const;
    void accept(const CanFrame &frame);
    bool filter_matches(const CanFrame &frame, uint8_t filterAddr, uint8_t maskAddr) const;
    void store(int buffer, const CanFrame &frame, int filterHit);
    // A frame for a full buffer: lost, with its overflow flag.
    void overflow(uint8_t flag);
    uint8_t read_status() const;
    uint8_t rx_status() const;

    uint8_t regs_[128];
    CanBus *bus_ = nullptr;
    SpiState spi_ = SPI_IDLE;
    uint8_t command_ = 0, address_ = 0, mask_ = 0;
    int onWire_ = -1;  // transmit buffer whose frame the bus is sending
    bool loopbackDue_ = false;
    uint64_t accepted_ = 0, filtered_ = 0, lost_ = 0, spiBytes_ = 0;
};

}  // namespace mcp2515
