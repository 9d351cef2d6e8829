// The USB virtual serial port. The interrupt handler copies what the device
// reports (interrupt status, control endpoint status, up to 8 bytes of control
// data) into one of four rotating event slots and posts the slot's number to
// xUSBInterruptQueue. The "USBCDC" task serves each event (enumeration and the
// class requests on the control endpoint), then, once the device is configured
// and a program on the host has opened the port (a non-zero control line
// state), moves at most one 64-byte packet from xTxCDC to the bulk IN endpoint
// and the received bulk OUT packets into xRxCDC, each only when it fits; a
// packet that does not fit stays in its bank, which holds the host off.
//
// The progress of a control transfer (data still to send, the closing empty
// packet, data still to collect) is kept apart from the driver state, so a
// descriptor read after configuration leaves the port ready.
#include "usb_cdc.h"

#include <string.h>

#include "kernel.h"
#include "usb_descriptors.h"
#include "usb_device.h"

namespace {

// Standard requests.
constexpr uint8_t REQ_GET_STATUS = 0;
constexpr uint8_t REQ_SET_FEATURE = 3;
constexpr uint8_t REQ_SET_ADDRESS = 5;
constexpr uint8_t REQ_GET_DESCRIPTOR = 6;
constexpr uint8_t REQ_GET_CONFIGURATION = 8;
constexpr uint8_t REQ_SET_CONFIGURATION = 9;
// Class requests of the abstract control model.
constexpr uint8_t REQ_SET_LINE_CODING = 0x20;
constexpr uint8_t REQ_GET_LINE_CODING = 0x21;
constexpr uint8_t REQ_SET_CONTROL_LINE_STATE = 0x22;

constexpr uint8_t DESC_DEVICE = 1;
constexpr uint8_t DESC_CONFIGURATION = 2;
constexpr uint8_t DESC_STRING = 3;

constexpr uint8_t TYPE_STANDARD = 0x00;
constexpr uint8_t TYPE_CLASS = 0x20;
constexpr uint8_t TYPE_MASK = 0x60;
constexpr uint8_t RECIPIENT_DEVICE = 0x00;
constexpr uint8_t RECIPIENT_INTERFACE = 0x01;
constexpr uint8_t RECIPIENT_MASK = 0x1F;
constexpr uint8_t DIRECTION_IN = 0x80;

constexpr unsigned int EVENT_SLOTS = 4;
// Posted by a writer that found the transmit queue empty: no slot, just a pass.
constexpr uint32_t EVENT_TRANSMIT = 0xFFu;
constexpr size_t LINE_CODING_SIZE = 7;

struct UsbEvent {
    uint32_t interrupts;
    uint32_t controlStatus;
    uint32_t length;
    uint8_t data[USB_CONTROL_PACKET_SIZE];
};

struct SetupPacket {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

xQueueHandle xRxCDC = NULL;
xQueueHandle xTxCDC = NULL;
xQueueHandle xUSBInterruptQueue = NULL;

UsbEvent g_slots[EVENT_SLOTS];
unsigned int g_nextSlot = 0;

int g_initialized = 0;
usb_cdc_state_t g_state = USB_CDC_STATE_NOTHING;
uint8_t g_configuration = 0;
uint8_t g_pendingAddress = 0;
uint8_t g_lineCoding[LINE_CODING_SIZE];
uint16_t g_controlLineState = 0;
unsigned int g_outBank = 0;

// The control transfer in progress.
const uint8_t *g_sendData = NULL;
size_t g_sendRemaining = 0;
bool g_sending = false;
bool g_sendClosingEmpty = false;
SetupPacket g_setup;
bool g_collecting = false;
uint8_t g_collected[USB_CDC_MAX_CONTROL_DATA];
size_t g_collectedCount = 0;
uint8_t g_reply[2];

const uint8_t kInitialLineCoding[LINE_CODING_SIZE] = {
    0x00, 0xC2, 0x01, 0x00,  // 115200 baud
    0,                       // one stop bit
    0,                       // no parity
    8,                       // data bits
};

void reset_driver(void) {
    g_state = USB_CDC_STATE_NOTHING;
    g_configuration = 0;
    g_pendingAddress = 0;
    memcpy(g_lineCoding, kInitialLineCoding, LINE_CODING_SIZE);
    g_controlLineState = 0;
    g_outBank = 0;
    g_sendData = NULL;
    g_sendRemaining = 0;
    g_sending = false;
    g_sendClosingEmpty = false;
    g_collecting = false;
    g_collectedCount = 0;
    g_nextSlot = 0;
}

void stall(void) {
    g_sending = false;
    g_collecting = false;
    usb_device_set_endpoint_flags(USB_EP_CONTROL, USB_EP_FORCESTALL);
}

void send_empty(void) {
    usb_device_write_fifo(USB_EP_CONTROL, NULL, 0);
    usb_device_set_endpoint_flags(USB_EP_CONTROL, USB_EP_TXPKTRDY);
}

// Sends the next packet of the data stage (of at most 8 bytes), or the closing
// empty packet, or finishes.
void send_next(void) {
    if (g_sendRemaining > 0) {
        size_t n =
            g_sendRemaining < USB_CONTROL_PACKET_SIZE ? g_sendRemaining : USB_CONTROL_PACKET_SIZE;
        usb_device_write_fifo(USB_EP_CONTROL, g_sendData, (unsigned int)n);
        usb_device_set_endpoint_flags(USB_EP_CONTROL, USB_EP_TXPKTRDY);
        g_sendData += n;
        g_sendRemaining -= n;
    } else if (g_sendClosingEmpty) {
        g_sendClosingEmpty = false;
        send_empty();
    } else {
        g_sending = false;
    }
}

// Answers a request with `size` bytes, cut to what the host asked for; a reply
// shorter than asked that ends on a full packet is closed with an empty one.
void send_data(const uint8_t *data, size_t size) {
    size_t n = size < g_setup.length ? size : g_setup.length;
    g_sendData = data;
    g_sendRemaining = n;
    g_sendClosingEmpty = n < g_setup.length && n % USB_CONTROL_PACKET_SIZE == 0;
    g_sending = true;
    if (n == 0) {
        g_sendClosingEmpty = false;
        send_empty();
        return;
    }
    send_next();
}

void get_descriptor(void) {
    const uint8_t type = (uint8_t)(g_setup.value >> 8);
    const uint8_t index = (uint8_t)(g_setup.value & 0xFF);
    switch (type) {
        case DESC_DEVICE:
            send_data(usb_device_descriptor, sizeof usb_device_descriptor);
            return;
        case DESC_CONFIGURATION:
            send_data(usb_configuration_descriptor, sizeof usb_configuration_descriptor);
            return;
        case DESC_STRING: {
            size_t size = 0;
            const uint8_t *s = usb_string_descriptor(index, &size);
            if (s != NULL) {
                send_data(s, size);
                return;
            }
            break;
        }
        default:
            break;
    }
    stall();
}

void standard_device_request(void) {
    switch (g_setup.request) {
        case REQ_GET_STATUS:
            g_reply[0] = 0;
            g_reply[1] = 0;
            send_data(g_reply, 2);
            return;
        case REQ_SET_ADDRESS:
            // The address takes effect once the status stage has gone.
            g_pendingAddress = (uint8_t)(g_setup.value & 0x7F);
            g_state = USB_CDC_STATE_JUST_GOT_ADDRESS;
            send_empty();
            return;
        case REQ_GET_DESCRIPTOR:
            get_descriptor();
            return;
        case REQ_GET_CONFIGURATION:
            g_reply[0] = g_configuration;
            send_data(g_reply, 1);
            return;
        case REQ_SET_CONFIGURATION:
            if (g_setup.value > 1) {
                break;
            }
            g_configuration = (uint8_t)g_setup.value;
            g_state = g_configuration ? USB_CDC_STATE_JUST_GOT_CONFIG : USB_CDC_STATE_NOTHING;
            if (!g_configuration) {
                usb_device_set_configured(0);
            }
            send_empty();
            return;
        case REQ_SET_FEATURE:
            send_empty();
            return;
        default:
            break;
    }
    stall();
}

void class_interface_request(void) {
    switch (g_setup.request) {
        case REQ_SET_LINE_CODING:
            // Stored once its data has arrived (see handle_collected).
            if (g_setup.length < LINE_CODING_SIZE) {
                break;
            }
            return;
        case REQ_GET_LINE_CODING:
            send_data(g_lineCoding, LINE_CODING_SIZE);
            return;
        case REQ_SET_CONTROL_LINE_STATE:
            g_controlLineState = g_setup.value;
            send_empty();
            return;
        default:
            break;
    }
    stall();
}

// A request whose data (if any) has all arrived.
void handle_request(void) {
    const uint8_t type = g_setup.requestType & TYPE_MASK;
    const uint8_t recipient = g_setup.requestType & RECIPIENT_MASK;
    if (type == TYPE_STANDARD && recipient == RECIPIENT_DEVICE) {
        standard_device_request();
    } else if (type == TYPE_STANDARD && recipient == RECIPIENT_INTERFACE &&
               g_setup.request == REQ_GET_STATUS) {
        g_reply[0] = 0;
        g_reply[1] = 0;
        send_data(g_reply, 2);
    } else if (type == TYPE_CLASS && recipient == RECIPIENT_INTERFACE) {
        class_interface_request();
    } else {
        stall();
    }
}

void handle_collected(void) {
    if (g_setup.request == REQ_SET_LINE_CODING && (g_setup.requestType & TYPE_MASK) == TYPE_CLASS) {
        memcpy(g_lineCoding, g_collected, LINE_CODING_SIZE);
        send_empty();
        return;
    }
    stall();
}

void on_setup(const UsbEvent *event) {
    usb_device_clear_endpoint_flags(USB_EP_CONTROL, USB_EP_RXSETUP);
    // A new request ends whatever transfer was going on.
    g_sending = false;
    g_sendRemaining = 0;
    g_sendClosingEmpty = false;
    g_collecting = false;
    if (event->length < 8) {
        stall();
        return;
    }
    const uint8_t *d = event->data;
    g_setup.requestType = d[0];
    g_setup.request = d[1];
    g_setup.value = (uint16_t)(d[2] | (d[3] << 8));
    g_setup.index = (uint16_t)(d[4] | (d[5] << 8));
    g_setup.length = (uint16_t)(d[6] | (d[7] << 8));
    if (!(g_setup.requestType & DIRECTION_IN) && g_setup.length > 0) {
        if (g_setup.length > USB_CDC_MAX_CONTROL_DATA) {
            stall();
            return;
        }
        // Refuse now what could not be used once its data arrives.
        if ((g_setup.requestType & TYPE_MASK) != TYPE_CLASS ||
            (g_setup.requestType & RECIPIENT_MASK) != RECIPIENT_INTERFACE ||
            g_setup.request != REQ_SET_LINE_CODING || g_setup.length < LINE_CODING_SIZE) {
            stall();
            return;
        }
        g_collecting = true;
        g_collectedCount = 0;
        return;
    }
    handle_request();
}

void on_control_out(const UsbEvent *event) {
    usb_device_clear_endpoint_flags(USB_EP_CONTROL, USB_EP_RX_DATA_BK0);
    if (!g_collecting) {
        // The host's empty status packet after a data stage sent to it.
        g_sending = false;
        return;
    }
    size_t n = event->length;
    if (n > g_setup.length - g_collectedCount) {
        n = g_setup.length - g_collectedCount;
    }
    memcpy(g_collected + g_collectedCount, event->data, n);
    g_collectedCount += n;
    if (g_collectedCount >= g_setup.length || event->length < USB_CONTROL_PACKET_SIZE) {
        g_collecting = false;
        handle_collected();
    }
}

void on_sent(void) {
    usb_device_clear_endpoint_flags(USB_EP_CONTROL, USB_EP_TXCOMP);
    if (g_state == USB_CDC_STATE_JUST_GOT_ADDRESS) {
        usb_device_set_address(g_pendingAddress);
        g_state = USB_CDC_STATE_NOTHING;
    } else if (g_state == USB_CDC_STATE_JUST_GOT_CONFIG) {
        usb_device_set_configured(1);
        g_outBank = 0;
        g_state = USB_CDC_STATE_READY;
    }
    if (g_sending) {
        send_next();
    }
}

void serve_event(const UsbEvent *event) {
    if (event->interrupts & USB_INT_END_OF_BUS_RESET) {
        g_state = USB_CDC_STATE_JUST_RESET;
        g_configuration = 0;
        g_controlLineState = 0;
        g_outBank = 0;
        g_sending = false;
        g_sendRemaining = 0;
        g_collecting = false;
        usb_device_enable_control_endpoint();
        return;
    }
    if (!(event->interrupts & USB_INT_EP(USB_EP_CONTROL))) {
        return;
    }
    const uint32_t status = event->controlStatus;
    if (status & USB_EP_STALLSENT) {
        usb_device_clear_endpoint_flags(USB_EP_CONTROL, USB_EP_STALLSENT | USB_EP_FORCESTALL);
    }
    if (status & USB_EP_TXCOMP) {
        on_sent();
    }
    if (status & USB_EP_RX_DATA_BK0) {
        on_control_out(event);
    }
    if (status & USB_EP_RXSETUP) {
        on_setup(event);
    }
}

void transmit(void) {
    const uint32_t status = usb_device_endpoint_status(USB_EP_BULK_IN);
    if (status & USB_EP_TXCOMP) {
        usb_device_clear_endpoint_flags(USB_EP_BULK_IN, USB_EP_TXCOMP);
    }
    if ((status & USB_EP_TXPKTRDY) || uxQueueMessagesWaiting(xTxCDC) == 0) {
        return;
    }
    uint8_t packet[USB_BULK_PACKET_SIZE];
    unsigned int n = 0;
    char c;
    while (n < USB_BULK_PACKET_SIZE && xQueueReceive(xTxCDC, &c, 0) == pdTRUE) {
        packet[n++] = (uint8_t)c;
    }
    if (n > 0) {
        usb_device_write_fifo(USB_EP_BULK_IN, packet, n);
        usb_device_set_endpoint_flags(USB_EP_BULK_IN, USB_EP_TXPKTRDY);
    }
}

void receive(void) {
    for (;;) {
        const uint32_t bank = g_outBank ? USB_EP_RX_DATA_BK1 : USB_EP_RX_DATA_BK0;
        const uint32_t status = usb_device_endpoint_status(USB_EP_BULK_OUT);
        if (!(status & bank)) {
            return;
        }
        const unsigned int count = USB_EP_BYTECOUNT(status);
        const unsigned int space = USB_CDC_RX_QUEUE_LENGTH - uxQueueMessagesWaiting(xRxCDC);
        if (count >= space) {
            // Left in the bank: the host waits.
            return;
        }
        uint8_t packet[USB_BULK_PACKET_SIZE];
        const unsigned int n = usb_device_read_fifo(USB_EP_BULK_OUT, packet, sizeof packet);
        for (unsigned int i = 0; i < n; i++) {
            xQueueSend(xRxCDC, &packet[i], 0);
        }
        usb_device_clear_endpoint_flags(USB_EP_BULK_OUT, bank);
        g_outBank ^= 1u;
    }
}

void usb_cdc_task(void *parameters) {
    (void)parameters;
    for (;;) {
        uint32_t slot = 0;
        if (xQueueReceive(xUSBInterruptQueue, &slot, USB_CDC_EVENT_WAIT_TICKS) == pdTRUE &&
            slot < EVENT_SLOTS) {
            UsbEvent event;
            vPortEnterCritical();
            event = g_slots[slot];
            vPortExitCritical();
            serve_event(&event);
        }
        if (g_state != USB_CDC_STATE_READY || g_controlLineState == 0) {
            continue;
        }
        transmit();
        receive();
    }
}

int usb_get_c_wait(char *c, size_t delay) {
    return USB_CDC_ReceiveByteDelay(c, delay);
}

char usb_get_c(void) {
    char c = 0;
    while (USB_CDC_ReceiveByteDelay(&c, SERIAL_WAIT_FOREVER) == 0) {
        if (xRxCDC == NULL) {
            vTaskDelay(portMAX_DELAY);
        }
    }
    return c;
}

int usb_get_line(char *s, int len) {
    return serial_device_read_line(usb_get_c_wait, s, len, SERIAL_WAIT_FOREVER);
}

int usb_get_line_wait(char *s, int len, size_t delay) {
    return serial_device_read_line(usb_get_c_wait, s, len, delay);
}

void usb_put_s(const char *s) {
    while (*s) {
        USB_CDC_SendByte(*s++);
    }
}

void usb_flush(void) {
    char c;
    while (xRxCDC != NULL && xQueueReceive(xRxCDC, &c, 0) == pdTRUE) {
    }
}

// The line settings the host sets are stored, never applied.
void usb_init(unsigned int, unsigned int, unsigned int, unsigned int) {}

}  // namespace

void USB_CDC_irq_handler(void) {
    const uint32_t interrupts = usb_device_interrupt_status();
    usb_device_clear_interrupts(interrupts);
    if (xUSBInterruptQueue == NULL || interrupts == 0) {
        return;
    }
    // A slot is free while the queue has room; when it is nearly full, keep the
    // room for control events (the data endpoints are looked at on every pass).
    const portUBASE_TYPE waiting = uxQueueMessagesWaitingFromISR(xUSBInterruptQueue);
    if (waiting >= USB_CDC_EVENT_QUEUE_LENGTH) {
        return;
    }
    if (waiting == USB_CDC_EVENT_QUEUE_LENGTH - 1 &&
        !(interrupts & (USB_INT_EP(USB_EP_CONTROL) | USB_INT_END_OF_BUS_RESET))) {
        return;
    }
    const uint32_t slot = g_nextSlot;
    g_nextSlot = (g_nextSlot + 1) % EVENT_SLOTS;
    UsbEvent *event = &g_slots[slot];
    event->interrupts = interrupts;
    event->controlStatus = usb_device_endpoint_status(USB_EP_CONTROL);
    event->length = 0;
    if (event->controlStatus & (USB_EP_RXSETUP | USB_EP_RX_DATA_BK0)) {
        event->length = usb_device_read_fifo(USB_EP_CONTROL, event->data, sizeof event->data);
    }
    portBASE_TYPE woken = pdFALSE;
    xQueueSendFromISR(xUSBInterruptQueue, &slot, &woken);
    portEND_SWITCHING_ISR(woken);
}

int USB_CDC_device_init(void) {
    xRxCDC = xQueueCreate(USB_CDC_RX_QUEUE_LENGTH, 1);
    xTxCDC = xQueueCreate(USB_CDC_TX_QUEUE_LENGTH, 1);
    xUSBInterruptQueue = xQueueCreate(USB_CDC_EVENT_QUEUE_LENGTH, sizeof(uint32_t));
    if (xRxCDC == NULL || xTxCDC == NULL || xUSBInterruptQueue == NULL) {
        return 0;
    }
    reset_driver();
    usb_device_start(USB_CDC_irq_handler);
    g_initialized = 1;
    xTaskCreate(usb_cdc_task, "USBCDC", USB_CDC_TASK_STACK, NULL, USB_CDC_TASK_PRIORITY, NULL);
    return 1;
}

int USB_CDC_is_initialized(void) {
    return g_initialized;
}

void USB_CDC_SendByte(char c) {
    if (xTxCDC == NULL) {
        return;
    }
    const bool wasEmpty = uxQueueMessagesWaiting(xTxCDC) == 0;
    xQueueSend(xTxCDC, &c, portMAX_DELAY);
    if (wasEmpty) {
        // A pass now rather than at the next event or wait's end.
        const uint32_t transmit = EVENT_TRANSMIT;
        xQueueSend(xUSBInterruptQueue, &transmit, 0);
    }
}

int USB_CDC_ReceiveByteDelay(char *c, size_t delay) {
    if (xRxCDC == NULL) {
        return 0;
    }
    const portTickType ticks = delay >= SERIAL_WAIT_FOREVER ? portMAX_DELAY : (portTickType)delay;
    return xQueueReceive(xRxCDC, c, ticks) == pdTRUE ? 1 : 0;
}

void usb_init_serial(Serial *serial) {
    serial->init = usb_init;
    serial->get_c_wait = usb_get_c_wait;
    serial->get_c = usb_get_c;
    serial->get_line = usb_get_line;
    serial->get_line_wait = usb_get_line_wait;
    serial->put_c = USB_CDC_SendByte;
    serial->put_s = usb_put_s;
    serial->flush = usb_flush;
}

usb_cdc_state_t USB_CDC_state(void) {
    return g_state;
}

uint16_t USB_CDC_control_line_state(void) {
    return g_controlLineState;
}

const uint8_t *USB_CDC_line_coding(void) {
    return g_lineCoding;
}
