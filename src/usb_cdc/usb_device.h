// Device operations of the USB device port, implemented by the board.
//
// Endpoints: 0 control (8-byte packets), 1 bulk OUT (64 bytes, two banks),
// 2 bulk IN (64 bytes), 3 interrupt IN (8 bytes). The interrupt handler
// installed with usb_device_start runs when a bus reset ends or an endpoint
// has news (a setup packet, OUT data, an IN packet taken, a stall sent); it
// acknowledges with usb_device_clear_interrupts. Endpoint status flags stay set
// until the driver clears them; while an OUT bank or a setup packet is not
// cleared, the host waits.
#pragma once

#include <stdint.h>

#define USB_EP_CONTROL 0u
#define USB_EP_BULK_OUT 1u
#define USB_EP_BULK_IN 2u
#define USB_EP_NOTIFY 3u
#define USB_ENDPOINT_COUNT 4u

#define USB_CONTROL_PACKET_SIZE 8u
#define USB_BULK_PACKET_SIZE 64u
#define USB_NOTIFY_PACKET_SIZE 8u

// Interrupt status.
#define USB_INT_EP(n) (1u << (n))
#define USB_INT_END_OF_BUS_RESET (1u << 12)

// Endpoint status.
#define USB_EP_TXCOMP 0x001u       // the host took the IN packet
#define USB_EP_RX_DATA_BK0 0x002u  // OUT data in bank 0
#define USB_EP_RXSETUP 0x004u      // a setup packet (control endpoint)
#define USB_EP_STALLSENT 0x008u    // a stall was handshaked
#define USB_EP_TXPKTRDY 0x010u     // the IN packet in the FIFO is ready to go
#define USB_EP_FORCESTALL 0x020u   // answer the host with a stall
#define USB_EP_RX_DATA_BK1 0x040u  // OUT data in bank 1
#define USB_EP_BYTECOUNT(status) (((status) >> 16) & 0x7FFu)

typedef void (*usb_device_handler)(void);

// Powers the transceiver, installs the interrupt handler and attaches to the
// bus (the pull-up); the host then resets and enumerates the device.
void usb_device_start(usb_device_handler handler);
uint32_t usb_device_interrupt_status(void);
void usb_device_clear_interrupts(uint32_t bits);
// After a bus reset every endpoint is off; the control endpoint must be enabled.
void usb_device_enable_control_endpoint(void);
// The address the device answers to from now on.
void usb_device_set_address(uint8_t address);
// Enables (1) or disables (0) endpoints 1 to 3, with empty banks.
void usb_device_set_configured(int configured);
uint32_t usb_device_endpoint_status(unsigned int ep);
void usb_device_set_endpoint_flags(unsigned int ep, uint32_t flags);
void usb_device_clear_endpoint_flags(unsigned int ep, uint32_t flags);
// Reads up to `max` bytes of the received packet (the current bank of an OUT
// endpoint, the setup or data packet of the control endpoint).
unsigned int usb_device_read_fifo(unsigned int ep, uint8_t *data, unsigned int max);
// Loads the IN packet; TXPKTRDY sends it.
void usb_device_write_fifo(unsigned int ep, const uint8_t *data, unsigned int length);
