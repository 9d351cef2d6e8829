// The endpoints the USB stand-in bridges the bulk endpoints to.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct UsbEndpoint {
    virtual ~UsbEndpoint() = default;
    // A program holds the port open.
    virtual bool is_open() = 0;
    // Called whenever the unit is about to let unit time pass: takes input in
    // (usb_board_host_write) as the endpoint's rules allow.
    virtual void poll(int mayBlock) = 0;
    // Bytes from the unit; false when the endpoint cannot take them now (the
    // host then leaves the packet in the device and tries again later).
    virtual bool write(const uint8_t *data, size_t length) = 0;
};

UsbEndpoint *usb_endpoint_stdio(int inFd, int outFd);
UsbEndpoint *usb_endpoint_pty(const char *link, std::string *error);
UsbEndpoint *usb_endpoint_none(void);
UsbEndpoint *usb_endpoint_test(bool open);
void usb_endpoint_test_open(UsbEndpoint *endpoint, bool open);
std::string usb_endpoint_test_take(UsbEndpoint *endpoint);

// Set by the front end; read by the stdio endpoint.
bool usb_board_stop_at_eof(void);
