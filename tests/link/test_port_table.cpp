// The port table filled by the real USART and USB layers.
#include <gtest/gtest.h>

#include "serial.h"
#include "serial_ports.h"
#include "usb_cdc.h"

namespace {

TEST(PortTable, PortsWithDevicesGiveRecordsOthersNone) {
    init_serial();
    for (int port : {SERIAL_USB, SERIAL_GPS, SERIAL_TELEMETRY}) {
        Serial *serial = get_serial((serial_id_t)port);
        // A fatal assertion, because the next two lines dereference the pointer; a null record
        // ends the test here.
        ASSERT_NE(serial, nullptr) << port;
        EXPECT_NE(serial->put_c, nullptr) << port;
        EXPECT_NE(serial->get_c_wait, nullptr) << port;
    }
    EXPECT_EQ(get_serial(SERIAL_USB)->put_c, USB_CDC_SendByte);
    // Equal pointers would mean both ports send through one routine.
    EXPECT_NE(get_serial(SERIAL_GPS)->put_c, get_serial(SERIAL_TELEMETRY)->put_c);
    // The -1 probes below the table's first index, where an unchecked lookup would read out of
    // bounds.
    for (int port : {3, 4, 5, 6, -1}) {
        EXPECT_EQ(get_serial((serial_id_t)port), nullptr) << port;
    }
}

}  // namespace
