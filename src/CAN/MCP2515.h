// The MCP2515 stand-alone CAN controller on chip select 1 of the SPI bus: its
// instructions and the registers this driver uses, and the driver's steps.
#pragma once

#include <stdint.h>

#define MCP2515_INSTR_RESET 0xC0
#define MCP2515_INSTR_READ 0x03
#define MCP2515_INSTR_WRITE 0x02
#define MCP2515_INSTR_BIT_MODIFY 0x05

#define MCP2515_REG_RXF0SIDH 0x00
#define MCP2515_REG_RXF3SIDH 0x10
#define MCP2515_REG_CANSTAT 0x0E
#define MCP2515_REG_CANCTRL 0x0F
#define MCP2515_REG_RXM0SIDH 0x20
#define MCP2515_REG_RXM1SIDH 0x24
#define MCP2515_REG_CNF3 0x28
#define MCP2515_REG_CNF2 0x29
#define MCP2515_REG_CNF1 0x2A
#define MCP2515_REG_CANINTF 0x2C
#define MCP2515_REG_EFLG 0x2D
#define MCP2515_REG_TXB0CTRL 0x30
#define MCP2515_REG_TXB0SIDH 0x31
#define MCP2515_REG_TXB0DLC 0x35
#define MCP2515_REG_TXB0D0 0x36
#define MCP2515_REG_RXB0SIDH 0x61
#define MCP2515_REG_RXB0DLC 0x65
#define MCP2515_REG_RXB0D0 0x66

#define MCP2515_CANINTF_RX0IF 0x01
#define MCP2515_CANINTF_TX0IF 0x04
#define MCP2515_TXBCTRL_TXREQ 0x08
#define MCP2515_SIDL_EXIDE 0x08

#define MCP2515_MODE_NORMAL 0x03  // normal operation, clock output off
#define MCP2515_MODE_CONFIG 0x80
#define MCP2515_OPMODE_CONFIG 4

// Writes CANCTRL and reads it back: 1 when it reads `mode`.
int MCP2515_set_mode(uint8_t mode);
// Normal mode: 1 when CANCTRL reads back and CANSTAT reports normal operation.
int MCP2515_set_normal_mode(void);
// An identifier in the controller's SIDH, SIDL, EID8, EID0 form at `address`.
void MCP2515_write_id(uint8_t address, uint8_t extended, uint32_t id);
