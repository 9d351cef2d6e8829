// The table of ports: one Serial record per port that has a device.
#include <string.h>

#include "serial.h"

#if __has_include("usart.h")
#include "usart.h"
#define SERIAL_HAVE_USART 1
#endif
#if __has_include("usb_cdc.h")
#include "usb_cdc.h"
#define SERIAL_HAVE_USB 1
#endif

namespace {

Serial serial_ports[SERIAL_COUNT];
// A record is handed out only once a device has filled it.
bool serial_present[SERIAL_COUNT];

}  // namespace

void init_serial(void) {
    memset(serial_ports, 0, sizeof(serial_ports));
    memset(serial_present, 0, sizeof(serial_present));
#ifdef SERIAL_HAVE_USB
    usb_init_serial(&serial_ports[SERIAL_USB]);
    serial_present[SERIAL_USB] = true;
#endif
#ifdef SERIAL_HAVE_USART
    for (int port = SERIAL_GPS; port < SERIAL_COUNT; port++) {
        serial_present[port] =
            usart_init_serial(&serial_ports[port], (uart_id_t)(port - SERIAL_GPS)) == 1;
    }
#endif
}

Serial *get_serial(serial_id_t port) {
    if ((unsigned int)port >= SERIAL_COUNT || !serial_present[port]) {
        return NULL;
    }
    return &serial_ports[port];
}

void configure_serial(serial_id_t port, uint8_t bits, uint8_t parity, uint8_t stopBits,
                      uint32_t baud) {
#ifdef SERIAL_HAVE_USART
    if (port == SERIAL_GPS || port == SERIAL_TELEMETRY) {
        usart_config((uart_id_t)(port - SERIAL_GPS), bits, parity, stopBits, baud);
    }
#else
    (void)port;
    (void)bits;
    (void)parity;
    (void)stopBits;
    (void)baud;
#endif
}
