// The CAN controller's operations, implemented by the firmware's MCP2515 driver
// over the SPI bus (so not a board device: no board model implements them), and
// the frame they carry.
#pragma once

#include <stdint.h>

// One CAN frame.
typedef struct _CAN_msg {
    int isExtendedAddress;  // 1: 29-bit identifier, 0: 11-bit
    uint32_t addressValue;
    uint8_t dataLength;  // 0..8
    uint8_t data[8];
} CAN_msg;

int CAN_controller_init(uint8_t channel, uint32_t baud);
int CAN_controller_set_filter(uint8_t channel, uint8_t id, uint8_t extended, uint32_t filter,
                          uint32_t mask);
int CAN_controller_tx_msg(uint8_t channel, CAN_msg *msg, unsigned int timeoutMs);
int CAN_controller_rx_msg(uint8_t channel, CAN_msg *msg, unsigned int timeoutMs);
