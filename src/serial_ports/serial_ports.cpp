// The table of ports, fixed when the firmware is built: the USB port and the
// two USARTs (GPS, telemetry). A port's record is handed out once its device has
// filled it.
#include <string.h>

#include "serial_ports.h"
#include "usart.h"
#include "usb_cdc.h"

namespace {

Serial serial_ports[SERIAL_COUNT];
// A record is handed out only once a device has filled it.
bool serial_present[SERIAL_COUNT];

}  // namespace

void init_serial(void) {
    memset(serial_ports, 0, sizeof(serial_ports));
    memset(serial_present, 0, sizeof(serial_present));
    usb_init_serial(&serial_ports[SERIAL_USB]);
    serial_present[SERIAL_USB] = true;
    for (int port = SERIAL_GPS; port < SERIAL_COUNT; port++) {
        serial_present[port] =
            usart_init_serial(&serial_ports[port], (uart_id_t)(port - SERIAL_GPS)) == 1;
    }
}

Serial *get_serial(serial_id_t port) {
    if ((unsigned int)port >= SERIAL_COUNT || !serial_present[port]) {
        return NULL;
    }
    return &serial_ports[port];
}

void configure_serial(serial_id_t port, uint8_t bits, uint8_t parity, uint8_t stopBits,
                      uint32_t baud) {
    if (port == SERIAL_GPS || port == SERIAL_TELEMETRY) {
        usart_config((uart_id_t)(port - SERIAL_GPS), bits, parity, stopBits, baud);
    }
}
