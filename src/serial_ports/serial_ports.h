// The unit's ports by name: the USB port and the two USARTs (GPS, telemetry),
// each a Serial record filled by its device.
#pragma once

#include <stdint.h>

#include "serial.h"

// Fills the table: the USB port always, each USART port when its device has one.
void init_serial(void);
// The port's record, or none for a port without a device.
Serial *get_serial(serial_id_t port);
// Line settings of the GPS or telemetry USART; other ports ignore it.
void configure_serial(serial_id_t port, uint8_t bits, uint8_t parity, uint8_t stopBits,
                      uint32_t baud);
