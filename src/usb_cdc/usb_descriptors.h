// What the host sees of the device: the device, configuration and string
// descriptors.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Product settings: vendor and product identifiers (test values, not allocated
// to any maker; replace with allocated ones before shipping) and the device
// release (the firmware version 2.8.2 in binary-coded decimal).
#define USB_VENDOR_ID 0xF055u
#define USB_PRODUCT_ID 0x7770u
#define USB_DEVICE_RELEASE 0x0282u

#define USB_STRING_LANGUAGES 0
#define USB_STRING_MANUFACTURER 1
#define USB_STRING_PRODUCT 2
#define USB_STRING_CONFIGURATION 3
#define USB_STRING_INTERFACE 4
#define USB_STRING_COUNT 5

#define USB_DEVICE_DESCRIPTOR_SIZE 18
#define USB_CONFIGURATION_DESCRIPTOR_SIZE 67

extern const uint8_t usb_device_descriptor[USB_DEVICE_DESCRIPTOR_SIZE];
extern const uint8_t usb_configuration_descriptor[USB_CONFIGURATION_DESCRIPTOR_SIZE];
// String descriptor `index` (0 to 4), or NULL; its size in *size.
const uint8_t *usb_string_descriptor(unsigned int index, size_t *size);
