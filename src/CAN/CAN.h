// The unit's CAN bus interface: one controller, reached through the CAN device
// operations (CAN_controller.h). The channel or port argument selects the
// controller; there is one, and the driver ignores it.
#pragma once

#include <stdint.h>

#include "CAN_controller.h"
#include "canConfig.h"

// Initialises the controller at the first configured bus rate, whatever
// `enabled` says. 1 on success, else 0.
int CAN_init(const CANConfig *config);
// 1 / 0, as CAN_controller_init.
int CAN_init_port(uint8_t port, uint32_t baud);

// 1 when the last CAN_init or CAN_init_port found the controller and started
// it; without one, every register reads as 0xFF and every frame as received.
int CAN_ready(void);
// Acceptance filter `id` (0..5) and, for ids 0 and 1, its mask. 1 / 0.
int CAN_set_filter(uint8_t channel, uint8_t id, uint8_t extended, uint32_t filter, uint32_t mask);
// 1 when the frame was sent within timeoutMs, else 0.
int CAN_tx_msg(uint8_t channel, CAN_msg *msg, unsigned int timeoutMs);
// 1 when a frame was received into msg within timeoutMs, else 0.
int CAN_rx_msg(uint8_t channel, CAN_msg *msg, unsigned int timeoutMs);
// A count that moves on whenever the controller is initialised or a filter is
// written, so a user of the filters can tell that someone else may have
// changed them since it set its own.
uint32_t CAN_filter_generation(void);
