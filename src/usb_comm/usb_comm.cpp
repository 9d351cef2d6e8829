// The USB message task: starts the USB device and serves the intake forever.
#include "usb_comm.h"

#include "messaging.h"
#include "serial.h"
#include "serial_ports.h"
#include "taskUtil.h"
#include "usb_cdc.h"

namespace {

// The line buffer belongs to this task alone.
char lineBuffer[MESSAGING_LINE_BUFFER_SIZE];

}  // namespace

void onUSBCommTask(void *parameters) {
    (void)parameters;
    USB_CDC_device_init();
    while (!USB_CDC_is_initialized()) {
        delayTicks(1);
    }
    Serial *serial = get_serial(SERIAL_USB);
    for (;;) {
        if (serial == NULL) {
            // No USB port record: nothing to serve.
            delayTicks(configTICK_RATE_HZ);
            serial = get_serial(SERIAL_USB);
            continue;
        }
        process_msg(serial, lineBuffer, sizeof(lineBuffer));
    }
}

void startUSBCommTask(int priority) {
    xTaskCreate(onUSBCommTask, "OnUSBComm", USB_COMM_STACK_SIZE, NULL, (portUBASE_TYPE)priority,
                NULL);
}
