// The USB device port of the host board and a small stand-in for the USB host
// at the other end of the cable.
//
// When the firmware starts the device (usb_device_start), the stand-in sees it
// attach and enumerates it as a host would: bus reset, GET_DESCRIPTOR of the
// device, bus reset, SET_ADDRESS, the device, configuration and string
// descriptors, SET_CONFIGURATION. Then it bridges the bulk endpoints to the
// chosen endpoint: when a program there opens the port it sends
// SET_LINE_CODING, GET_LINE_CODING and SET_CONTROL_LINE_STATE(DTR|RTS), and
// SET_CONTROL_LINE_STATE(0) when the program closes it.
//
// Bus time: one transaction per endpoint per 1 ms frame, in unit time; the host
// steps only while it has something to do.
//
// Endpoints:
//   stdio     the process's stdin and stdout (default). A terminal on stdin is
//             put in raw mode (Ctrl-C still stops the unit) and restored at
//             exit. In fast mode with a pipe or file on stdin, input is read a
//             line at a time, and only when the unit has taken all earlier input
//             and sent all its output; while it waits for the next line unit time
//             stands still, so the same input gives the same output. At end of
//             input the unit stops once its output is out, unless told to run on
//             (usb_board_set_stop_at_eof(false), the front end's --for).
//   pty[:LINK] a pseudo-terminal; its slave path is printed on stderr and linked
//             at LINK; opening and closing the slave opens and closes the port.
//   none      nothing: the device enumerates, the port never opens.
// The stdio descriptors and the pseudo-terminal stay open across a unit reset.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Unit time of one USB frame.
#define USB_BOARD_FRAME_US 1000u
// A control transfer the device does not finish within this fails.
#define USB_BOARD_CONTROL_TIMEOUT_US 500000u
// The address the stand-in gives the device.
#define USB_BOARD_DEVICE_ADDRESS 5u

// The front end's --usb option: "stdio", "pty[:LINK]" or "none". false with
// *error set on a bad value or when the endpoint cannot be opened.
bool usb_board_set_endpoint(const char *setting, std::string *error);
// Whether --usb none was chosen (no host program at the far end).
bool usb_board_endpoint_is_none(void);
// Whether the unit stops when input on stdio ends (default true).
void usb_board_set_stop_at_eof(bool stop);

// Bytes as if the host program wrote them to the port (scenarios, tests). They
// go out as bulk OUT packets whether or not the port is open.
void usb_board_host_write(const void *data, size_t length);

// Drops the bytes the host has written that have not gone out yet (tests that
// boot the unit again and again start each run with nothing in flight).
void usb_board_host_discard(void);

// In-memory endpoint for tests: a host program that opens (true) or closes the
// port; what the unit sends collects until taken.
void usb_board_use_test_endpoint(bool open);
void usb_board_test_open(bool open);
std::string usb_board_test_take_output(void);
// Stdio endpoint over given descriptors (tests; -1 keeps the process's own).
void usb_board_use_stdio_fds(int inFd, int outFd);

// The host resets the bus and enumerates the device again (a re-plug, a host
// driver reload); the port opens again afterwards if the endpoint holds it open.
void usb_board_host_bus_reset(void);
// A control request the stand-in sends once enumeration and earlier requests
// are done (tests). `data` is the OUT data stage, if any.
void usb_board_host_request(const uint8_t setup[8], const uint8_t *data, size_t length);
// The line coding the stand-in sets when the port opens (default 115200 8N1).
void usb_board_host_set_line_coding(const uint8_t coding[7]);

struct UsbHostRequestResult {
    uint8_t setup[8];
    bool stalled;
    bool timedOut;
    std::vector<uint8_t> data;  // the IN data stage
};

// What the stand-in has seen.
struct UsbHostView {
    bool attached = false;
    bool enumerated = false;  // SET_CONFIGURATION done
    bool failed = false;      // enumeration gave up
    bool portOpen = false;    // the last control line state sent was non-zero
    uint8_t address = 0;
    std::vector<uint8_t> deviceDescriptor;
    std::vector<uint8_t> configuration;
    std::vector<std::string> strings;           // by index, decoded; empty when not read
    std::vector<uint8_t> lineCoding;            // as read back with GET_LINE_CODING
    uint16_t controlLineState = 0;              // as last sent
    std::vector<UsbHostRequestResult> results;  // every finished request, in order
    uint64_t bytesToUnit = 0;
    uint64_t bytesFromUnit = 0;
};
const UsbHostView &usb_board_host_view(void);
// True when the stand-in has nothing in flight: no request, no OUT data left,
// no packet waiting in the device's banks or its IN endpoint.
bool usb_board_host_idle(void);

// The USB port's part of a run of the whole unit: the --usb option, the
// scenario kind "usb TEXT", and the check that a scenario's usb lines have a
// host. Once is enough; again does nothing.
void usb_board_register(void);
