// The USB virtual serial port (communications class, abstract control model):
// the "USBCDC" task serving the device's events, its queues, and the Serial
// record of port SERIAL_USB.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "serial.h"

#define USB_CDC_RX_QUEUE_LENGTH 100
#define USB_CDC_TX_QUEUE_LENGTH 101
#define USB_CDC_EVENT_QUEUE_LENGTH 4
#define USB_CDC_TASK_PRIORITY 3
#define USB_CDC_TASK_STACK 100
// Ticks the task waits for an event before it moves data anyway.
#define USB_CDC_EVENT_WAIT_TICKS 50
// A control request announcing more data than this is refused.
#define USB_CDC_MAX_CONTROL_DATA 128

// Driver states.
typedef enum {
    USB_CDC_STATE_NOTHING = 0,
    USB_CDC_STATE_JUST_RESET = 1,
    USB_CDC_STATE_JUST_GOT_CONFIG = 2,
    USB_CDC_STATE_JUST_GOT_ADDRESS = 3,
    USB_CDC_STATE_SEND_ZLP = 4,
    USB_CDC_STATE_READY = 5,
} usb_cdc_state_t;

// Creates the queues, resets the driver, starts the device, installs the
// interrupt handler and creates the "USBCDC" task. 1, or 0 when a queue cannot
// be created.
int USB_CDC_device_init(void);
int USB_CDC_is_initialized(void);
// Adds a byte to the transmit queue, waiting without limit while it is full.
void USB_CDC_SendByte(char c);
// 1 when a byte was taken from the receive queue within `delay` ticks, else 0.
int USB_CDC_ReceiveByteDelay(char *c, size_t delay);
void usb_init_serial(Serial *serial);

// The interrupt handler (C linkage, for a board's vector table).
extern "C" void USB_CDC_irq_handler(void);

// What the driver holds (for the shell and tests).
usb_cdc_state_t USB_CDC_state(void);
uint16_t USB_CDC_control_line_state(void);
// The stored line coding: 7 bytes (rate, stop bits, parity, data bits).
const uint8_t *USB_CDC_line_coding(void);
