// The MCP2515 driver: the CAN device operations over the chip's SPI
// instructions, one byte per transfer.
//
// Design: every register access or burst holds the SPI bus lock for itself
// only, so the SD card and the accelerometer never wait for a whole frame.
// Transmit buffer 0 and both receive buffers are used: buffer 0 first (the
// chip's higher priority, where the OBD-II replies are filtered to), then
// buffer 1, so frames the filters send to buffer 1 are read too instead of
// sitting there unseen. No interrupt: sending polls CANINTF continuously until
// TX0IF or the time-out, receiving polls it every 5 ms.
//
// Bit timing: CNF2 0xB0 (phase segment 2 from CNF3, one sample, phase segment 1
// of 7 quanta, propagation of 1) and CNF3 0x06 (phase segment 2 of 7) make 16
// quanta a bit, sampled after the 9th; the prescaler in CNF1 gives 500, 250,
// 125 or 100 kbit/s from the 16 MHz oscillator.
#include "MCP2515.h"

#include "CAN_controller.h"
#include "kernel.h"
#include "printk.h"
#include "spi.h"
#include "spi_device.h"
#include "taskUtil.h"

// About 1 MHz from the 48 MHz master clock; SPI mode 0 (clock idle low, data
// captured on the rising edge), 8 bits, chip select held between the bytes of
// an instruction and released after its last.
#define CAN_SPI_CLOCK_DIVIDER 48
#define CAN_SPI_CPOL 0
#define CAN_SPI_NCPHA 1
#define CAN_SPI_BITS 8
#define CAN_SPI_HOLD_CS 1
// What one look at CANINTF costs the processor while sending: three bytes at
// 1 MHz and the lock around them.
#define CAN_TX_POLL_US 30

// The wait after the reset instruction: an empty loop of this many iterations.
// Like the rest of start-up it costs no unit time on the host.
#define CAN_RESET_WAIT_LOOPS 1000000u

#define CAN_RX_POLL_MS 5
// Receive buffer 1: its identifier registers and data, 0x10 above buffer 0's,
// and its flag in CANINTF.
#define CAN_RXB1_OFFSET 0x10
#define CAN_CANINTF_RX1IF 0x02
#define CAN_ADDRESS_MASK_29 0x1FFFFFFFu

static uint8_t transfer(uint8_t out, int last) {
    return spi_device_transfer(SPI_CS_CAN, out, last);
}

static uint8_t MCP2515_read_reg(uint8_t address) {
    lock_spi();
    transfer(MCP2515_INSTR_READ, 0);
    transfer(address, 0);
    const uint8_t value = transfer(0x00, 1);
    unlock_spi();
    return value;
}

static void MCP2515_read_burst(uint8_t address, uint8_t *data, int count) {
    lock_spi();
    transfer(MCP2515_INSTR_READ, 0);
    transfer(address, count == 0);
    for (int i = 0; i < count; i++) {
        data[i] = transfer(0x00, i == count - 1);
    }
    unlock_spi();
}

// With the SPI lock already held.
static void write_reg_locked(uint8_t address, uint8_t value) {
    transfer(MCP2515_INSTR_WRITE, 0);
    transfer(address, 0);
    transfer(value, 1);
}

static void MCP2515_write_reg(uint8_t address, uint8_t value) {
    lock_spi();
    write_reg_locked(address, value);
    unlock_spi();
}

static void MCP2515_write_burst(uint8_t address, const uint8_t *data, int count) {
    lock_spi();
    transfer(MCP2515_INSTR_WRITE, 0);
    transfer(address, count == 0);
    for (int i = 0; i < count; i++) {
        transfer(data[i], i == count - 1);
    }
    unlock_spi();
}

static void MCP2515_bit_modify(uint8_t address, uint8_t mask, uint8_t value) {
    lock_spi();
    transfer(MCP2515_INSTR_BIT_MODIFY, 0);
    transfer(address, 0);
    transfer(mask, 0);
    transfer(value, 1);
    unlock_spi();
}

static void MCP2515_reset(void) {
    lock_spi();
    transfer(MCP2515_INSTR_RESET, 1);
    unlock_spi();
}

static void reset_wait(void) {
    for (uint32_t i = 0; i < CAN_RESET_WAIT_LOOPS; ++i) {
        // The empty loop body must stay in the program.
        __asm__ volatile("" ::: "memory");
    }
}

int MCP2515_set_mode(uint8_t mode) {
    MCP2515_write_reg(MCP2515_REG_CANCTRL, mode);
    const uint8_t readBack = MCP2515_read_reg(MCP2515_REG_CANCTRL);
    if (readBack == mode) {
        printk_int_msg(DEBUG, "CAN: set mode", readBack);
        return 1;
    }
    printk_int_msg(ERR, "CAN: mode failed: ", readBack);
    return 0;
}

int MCP2515_set_normal_mode(void) {
    return MCP2515_set_mode(MCP2515_MODE_NORMAL) &&
           (MCP2515_read_reg(MCP2515_REG_CANSTAT) >> 5) == 0;
}

static void id_bytes(uint8_t extended, uint32_t id, uint8_t bytes[4]) {
    if (extended) {
        bytes[0] = (uint8_t)(id >> 21);
        bytes[1] = (uint8_t)((((id >> 18) & 0x07) << 5) | MCP2515_SIDL_EXIDE | ((id >> 16) & 0x03));
        bytes[2] = (uint8_t)(id >> 8);
        bytes[3] = (uint8_t)id;
    } else {
        bytes[0] = (uint8_t)(id >> 3);
        bytes[1] = (uint8_t)((id & 0x07) << 5);
    }
}

void MCP2515_write_id(uint8_t address, uint8_t extended, uint32_t id) {
    uint8_t bytes[4];
    id_bytes(extended, id, bytes);
    MCP2515_write_burst(address, bytes, extended ? 4 : 2);
}

static uint8_t baud_prescaler(uint32_t baud) {
    switch (baud) {
        case 500000:
            return 0;
        case 250000:
            return 1;
        case 125000:
            return 3;
        case 100000:
            return 4;
        default:
            printk_int_msg(WARNING, "CAN: unknown baud. defaulting to 500K: ", (int)baud);
            return 0;
    }
}

int CAN_controller_init(uint8_t channel, uint32_t baud) {
    (void)channel;
    spi_device_init_master();
    spi_device_setup_cs(SPI_CS_CAN, CAN_SPI_CLOCK_DIVIDER, CAN_SPI_CPOL, CAN_SPI_NCPHA,
                        CAN_SPI_BITS, CAN_SPI_HOLD_CS);
    MCP2515_reset();
    reset_wait();
    const uint8_t mode = MCP2515_read_reg(MCP2515_REG_CANSTAT) >> 5;
    if (mode != MCP2515_OPMODE_CONFIG) {
        printk_int_msg(ERR, "CAN controller reset fail. mode=", mode);
        printk_str_msg(INFO, "CAN init ", "fail");
        return 0;
    }
    printk(DEBUG, "CAN controller reset\r\n");
    const uint8_t prescaler = baud_prescaler(baud);
    lock_spi();
    write_reg_locked(MCP2515_REG_CNF1, prescaler);
    write_reg_locked(MCP2515_REG_CNF2, 0xB0);
    write_reg_locked(MCP2515_REG_CNF3, 0x06);
    unlock_spi();
    const int ok = MCP2515_set_normal_mode();
    printk_str_msg(INFO, "CAN init ", ok ? "win" : "fail");
    return ok;
}

int CAN_controller_set_filter(uint8_t channel, uint8_t id, uint8_t extended, uint32_t filter,
                          uint32_t mask) {
    (void)channel;
    MCP2515_set_mode(MCP2515_MODE_CONFIG);
    if (id == 0) {
        MCP2515_write_id(MCP2515_REG_RXM0SIDH, extended, mask);
    } else if (id == 1) {
        MCP2515_write_id(MCP2515_REG_RXM1SIDH, extended, mask);
    }
    MCP2515_set_normal_mode();
    MCP2515_set_mode(MCP2515_MODE_CONFIG);
    if (id <= 2) {
        MCP2515_write_id((uint8_t)(MCP2515_REG_RXF0SIDH + 4 * id), extended, filter);
    } else if (id <= 5) {
        MCP2515_write_id((uint8_t)(MCP2515_REG_RXF3SIDH + 4 * (id - 3)), extended, filter);
    }
    MCP2515_set_normal_mode();
    return id <= 5 ? 1 : 0;
}

// At TRACE: "2015=address;8=dataLen;0=isExtended;data=2 1 12 85 85 85 85 85 \r\n".
static void log_frame(const CAN_msg *msg) {
    printk_int(TRACE, (int)msg->addressValue);
    printk(TRACE, "=address;");
    printk_int(TRACE, msg->dataLength);
    printk(TRACE, "=dataLen;");
    printk_int(TRACE, msg->isExtendedAddress);
    printk(TRACE, "=isExtended;data=");
    for (int i = 0; i < msg->dataLength && i < 8; i++) {
        printk_int(TRACE, msg->data[i]);
        printk(TRACE, " ");
    }
    printk(TRACE, "\r\n");
}

int CAN_controller_tx_msg(uint8_t channel, CAN_msg *msg, unsigned int timeoutMs) {
    (void)channel;
    if (get_log_level() >= TRACE) {
        log_frame(msg);
    }
    const uint32_t start = getCurrentTicks();
    const uint8_t length = msg->dataLength > 8 ? 8 : msg->dataLength;
    MCP2515_write_id(MCP2515_REG_TXB0SIDH, msg->isExtendedAddress ? 1 : 0, msg->addressValue);
    MCP2515_write_reg(MCP2515_REG_TXB0DLC, msg->dataLength & 0x0F);
    MCP2515_write_burst(MCP2515_REG_TXB0D0, msg->data, length);
    MCP2515_bit_modify(MCP2515_REG_TXB0CTRL, MCP2515_TXBCTRL_TXREQ, MCP2515_TXBCTRL_TXREQ);
    int sent = 0;
    while (!isTimeoutMs(start, timeoutMs)) {
        if (MCP2515_read_reg(MCP2515_REG_CANINTF) & MCP2515_CANINTF_TX0IF) {
            sent = 1;
            break;
        }
        // The loop waits for the bus by polling: let time pass meanwhile.
        vTaskPreemptionPoint(CAN_TX_POLL_US);
    }
    if (get_log_level() >= TRACE) {
        if (sent) {
            printk(TRACE, "CAN: TX\r\n");
        }
        printk_int_msg(TRACE, "Err flags: ", MCP2515_read_reg(MCP2515_REG_EFLG));
        printk_int_msg(TRACE, "Reg flags: ", MCP2515_read_reg(MCP2515_REG_TXB0CTRL));
    }
    if (!sent) {
        printk(WARNING, "CAN: TX timeout\r\n");
    }
    MCP2515_bit_modify(MCP2515_REG_TXB0CTRL, MCP2515_TXBCTRL_TXREQ, 0);
    MCP2515_bit_modify(MCP2515_REG_CANINTF, MCP2515_CANINTF_TX0IF, 0);
    return sent;
}

int CAN_controller_rx_msg(uint8_t channel, CAN_msg *msg, unsigned int timeoutMs) {
    (void)channel;
    const uint32_t start = getCurrentTicks();
    uint8_t flags = 0;
    for (;;) {
        if (isTimeoutMs(start, timeoutMs)) {
            return 0;
        }
        flags = MCP2515_read_reg(MCP2515_REG_CANINTF);
        if (flags & (MCP2515_CANINTF_RX0IF | CAN_CANINTF_RX1IF)) {
            break;
        }
        delayMs(CAN_RX_POLL_MS);
    }
    const bool first = (flags & MCP2515_CANINTF_RX0IF) != 0;
    const uint8_t offset = first ? 0 : CAN_RXB1_OFFSET;
    printk(TRACE, "CAN: RX\r\n");
    uint8_t header[5];
    MCP2515_read_burst((uint8_t)(MCP2515_REG_RXB0SIDH + offset), header, 5);
    uint32_t id = ((uint32_t)header[0] << 3) | (header[1] >> 5);
    msg->isExtendedAddress = (header[1] & MCP2515_SIDL_EXIDE) ? 1 : 0;
    if (msg->isExtendedAddress) {
        id = (id << 18) | ((uint32_t)(header[1] & 0x03) << 16) | ((uint32_t)header[2] << 8) |
             header[3];
    }
    msg->addressValue = id & CAN_ADDRESS_MASK_29;
    const uint8_t code = header[4] & 0x0F;
    msg->dataLength = code > 8 ? 8 : code;
    MCP2515_read_burst((uint8_t)(MCP2515_REG_RXB0D0 + offset), msg->data, msg->dataLength);
    // Clearing the flag frees the buffer for the next frame.
    MCP2515_bit_modify(MCP2515_REG_CANINTF, first ? MCP2515_CANINTF_RX0IF : CAN_CANINTF_RX1IF, 0);
    if (get_log_level() >= TRACE) {
        log_frame(msg);
    }
    return 1;
}
