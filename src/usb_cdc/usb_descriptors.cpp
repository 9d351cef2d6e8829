#include "usb_descriptors.h"

#include "usb_device.h"

namespace {

constexpr uint8_t lo(unsigned int v) {
    return uint8_t(v & 0xFFu);
}
constexpr uint8_t hi(unsigned int v) {
    return uint8_t((v >> 8) & 0xFFu);
}

// A string descriptor built from ASCII text at compile time: length, type 3,
// then the text in UTF-16LE.
template <size_t N>
struct StringDescriptor {
    uint8_t bytes[2 + 2 * (N - 1)];
    constexpr StringDescriptor(const char (&text)[N]) : bytes() {
        bytes[0] = uint8_t(sizeof bytes);
        bytes[1] = 3;
        for (size_t i = 0; i + 1 < N; i++) {
            bytes[2 + 2 * i] = uint8_t(text[i]);
            bytes[3 + 2 * i] = 0;
        }
    }
};

constexpr uint8_t kLanguages[4] = {4, 3, 0x09, 0x04};  // English (United States)
constexpr StringDescriptor kManufacturer("Ferncastle Labs");
constexpr StringDescriptor kProduct("Trackwright/Pro");
constexpr StringDescriptor kConfiguration("Configuration Name");
constexpr StringDescriptor kInterface("Interface Name");

static_assert(sizeof kManufacturer.bytes == 32);
static_assert(sizeof kProduct.bytes == 32);

}  // namespace

const uint8_t usb_device_descriptor[USB_DEVICE_DESCRIPTOR_SIZE] = {
    18,  // bLength
    1,   // device
    lo(0x0110),
    hi(0x0110),  // USB 1.1
    0x02,        // communications device class
    0x00,        // subclass
    0x00,        // protocol
    USB_CONTROL_PACKET_SIZE,
    lo(USB_VENDOR_ID),
    hi(USB_VENDOR_ID),
    lo(USB_PRODUCT_ID),
    hi(USB_PRODUCT_ID),
    lo(USB_DEVICE_RELEASE),
    hi(USB_DEVICE_RELEASE),
    USB_STRING_MANUFACTURER,
    USB_STRING_PRODUCT,
    0,  // no serial number string
    1,  // one configuration
};

const uint8_t usb_configuration_descriptor[USB_CONFIGURATION_DESCRIPTOR_SIZE] = {
    // Configuration
    9,
    2,
    lo(USB_CONFIGURATION_DESCRIPTOR_SIZE),
    hi(USB_CONFIGURATION_DESCRIPTOR_SIZE),
    2,  // interfaces
    1,  // configuration value
    USB_STRING_CONFIGURATION,
    0x80,  // bus powered
    50,    // 100 mA
    // Communication interface: abstract control model
    9,
    4,
    0,
    0,
    1,
    0x02,
    0x02,
    0x00,
    USB_STRING_INTERFACE,
    // Header functional descriptor, CDC 1.10
    5,
    0x24,
    0x00,
    lo(0x0110),
    hi(0x0110),
    // Call management: no call management, data interface 1
    5,
    0x24,
    0x01,
    0x00,
    1,
    // Abstract control management: line coding and control line state
    4,
    0x24,
    0x02,
    0x02,
    // Union: master interface 0, slave interface 1
    5,
    0x24,
    0x06,
    0,
    1,
    // Notification endpoint 0x83, interrupt, 8 bytes, 255 ms
    7,
    5,
    0x80 | USB_EP_NOTIFY,
    0x03,
    lo(USB_NOTIFY_PACKET_SIZE),
    hi(USB_NOTIFY_PACKET_SIZE),
    255,
    // Data interface
    9,
    4,
    1,
    0,
    2,
    0x0A,
    0x00,
    0x00,
    0,
    // Bulk OUT 0x01, 64 bytes
    7,
    5,
    USB_EP_BULK_OUT,
    0x02,
    lo(USB_BULK_PACKET_SIZE),
    hi(USB_BULK_PACKET_SIZE),
    0,
    // Bulk IN 0x82, 64 bytes
    7,
    5,
    0x80 | USB_EP_BULK_IN,
    0x02,
    lo(USB_BULK_PACKET_SIZE),
    hi(USB_BULK_PACKET_SIZE),
    0,
};

const uint8_t *usb_string_descriptor(unsigned int index, size_t *size) {
    switch (index) {
        case USB_STRING_LANGUAGES:
            *size = sizeof kLanguages;
            return kLanguages;
        case USB_STRING_MANUFACTURER:
            *size = sizeof kManufacturer.bytes;
            return kManufacturer.bytes;
        case USB_STRING_PRODUCT:
            *size = sizeof kProduct.bytes;
            return kProduct.bytes;
        case USB_STRING_CONFIGURATION:
            *size = sizeof kConfiguration.bytes;
            return kConfiguration.bytes;
        case USB_STRING_INTERFACE:
            *size = sizeof kInterface.bytes;
            return kInterface.bytes;
        default:
            *size = 0;
            return NULL;
    }
}
