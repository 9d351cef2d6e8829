// The two on-chip USARTs. Each has a 300-byte receive queue filled by its
// interrupt handler and a 301-byte transmit queue drained by it; the tasks see
// them only through the queues. USART 0 carries the telemetry link, USART 1 the
// GPS receiver.
//
// A task reading whole lines without a time limit (the GPS task) does not wake
// for every byte: it takes what is queued, and when no line is complete it
// says how many more bytes would fill its buffer and sleeps on the USART's
// line-ready queue. The interrupt handler posts there when the byte it queued
// ends a line, brings the queue to that count or fills it. The reader so gets
// its line at the unit time of the byte that ends it, as a byte-by-byte reader
// would, with one wake-up a line instead of one a byte.
#include "usart.h"

#include <string.h>

#include "kernel.h"
#include "printk.h"
#include "usart_device.h"

namespace {

struct Usart {
    unsigned int device;
    xQueueHandle rx;
    xQueueHandle tx;
    xQueueHandle lineReady;  // empty items: "a line may be complete"
    // Bytes the sleeping line reader still needs to fill its buffer; 0 while no
    // reader sleeps. Set by the reader inside a critical section, read by the
    // interrupt handler.
    volatile unsigned int lineWanted;
};

Usart g_usart[USART_DEVICE_COUNT] = {{0, NULL, NULL, NULL, 0}, {1, NULL, NULL, NULL, 0}};

portTickType ticks_for(size_t delay) {
    return delay >= SERIAL_WAIT_FOREVER ? portMAX_DELAY : (portTickType)delay;
}

void usart_setup(Usart *u, unsigned int bits, unsigned int parity, unsigned int stopBits,
                 unsigned int baud) {
    usart_device_setup(u->device, usart_mode_for(bits, parity, stopBits), usart_divisor_for(baud));
    usart_device_enable_interrupts(u->device, USART_STATUS_RXRDY);
}

int usart_get_c_wait(Usart *u, char *c, size_t delay) {
    if (u->rx == NULL) {
        return 0;
    }
    return xQueueReceive(u->rx, c, ticks_for(delay)) == pdTRUE ? 1 : 0;
}

char usart_get_c(Usart *u) {
    char c = 0;
    while (usart_get_c_wait(u, &c, SERIAL_WAIT_FOREVER) == 0) {
        if (u->rx == NULL) {
            // No queue: nothing can ever arrive; wait without spinning.
            vTaskDelay(portMAX_DELAY);
        }
    }
    return c;
}

// get_line without a time limit: as serial_device_read_line, but sleeping
// until a line is complete instead of waking for each byte.
int usart_read_whole_line(Usart *u, char *s, int len) {
    if (len <= 0) {
        return 0;
    }
    int count = 0;
    for (;;) {
        const portUBASE_TYPE took =
            uxQueueReceiveBytesUntil(u->rx, s + count, (portUBASE_TYPE)(len - 1 - count), '\n');
        count += (int)took;
        if (took > 0 && s[count - 1] == '\n') {
            s[count] = '\0';
            return count;
        }
        if (count >= len - 1) {
            break;
        }
        vPortEnterCritical();
        const bool idle = uxQueueMessagesWaiting(u->rx) == 0;
        if (idle) {
            u->lineWanted = (unsigned int)(len - 1 - count);
        }
        vPortExitCritical();
        if (idle) {
            xQueueReceive(u->lineReady, NULL, portMAX_DELAY);
            u->lineWanted = 0;
        }
    }
    s[count] = '\0';
    return count;
}

void usart_put_c(Usart *u, char c) {
    if (get_log_level() > DEBUG) {
        const char text[2] = {c, '\0'};
        printk(DEBUG, text);
    }
    if (u->tx == NULL) {
        return;
    }
    usart_device_sync(u->device, 1);
    xQueueSend(u->tx, &c, portMAX_DELAY);
    usart_device_sync(u->device, -1);
    usart_device_enable_interrupts(u->device, USART_STATUS_TXRDY);
}

// As put_c for each character: the run that fits goes into the transmit queue
// at once and the transmit interrupt is enabled after it (no interrupt can run
// in between, as no time passes); a character that finds the queue full waits
// for room in put_c.
void usart_put_s(Usart *u, const char *s) {
    size_t left = strlen(s);
    while (left > 0) {
        if (get_log_level() > DEBUG || u->tx == NULL) {
            usart_put_c(u, *s++);
            left--;
            continue;
        }
        usart_device_sync(u->device, 0);
        const portUBASE_TYPE put = uxQueueSendBytes(u->tx, s, (portUBASE_TYPE)left);
        if (put > 0) {
            usart_device_enable_interrupts(u->device, USART_STATUS_TXRDY);
            s += put;
            left -= put;
        }
        if (left > 0) {
            usart_put_c(u, *s++);
            left--;
        }
    }
}

void usart_flush(Usart *u) {
    char c;
    if (u->rx == NULL) {
        return;
    }
    while (xQueueReceive(u->rx, &c, 0) == pdTRUE) {
    }
}

void usart_irq(Usart *u) {
    const uint32_t pending = usart_device_pending(u->device);
    portBASE_TYPE woken = pdFALSE;
    if (pending & USART_STATUS_RXRDY) {
        char c = (char)usart_device_read(u->device);
        // A full queue loses the byte.
        if (u->rx != NULL) {
            xQueueSendFromISR(u->rx, &c, &woken);
            const unsigned int wanted = u->lineWanted;
            if (wanted != 0) {
                const portUBASE_TYPE queued = uxQueueMessagesWaitingFromISR(u->rx);
                if (c == '\n' || queued >= wanted || queued >= USART_RX_QUEUE_LENGTH) {
                    // Already posted: the reader has yet to look.
                    xQueueSendFromISR(u->lineReady, NULL, &woken);
                }
            }
        }
    }
    if (pending & USART_STATUS_TXRDY) {
        char c;
        if (u->tx != NULL && xQueueReceiveFromISR(u->tx, &c, &woken) == pdTRUE) {
            usart_device_write(u->device, (uint8_t)c);
        } else {
            usart_device_disable_interrupts(u->device, USART_STATUS_TXRDY);
        }
    }
    // A task woken here outranking the interrupted one runs as the handler returns.
    portEND_SWITCHING_ISR(woken);
}

// The transmit interrupts of `count` bytes at once (see
// usart_device_set_tx_run_handler): the next bytes of the transmit queue, and
// TXRDY off when it runs dry before `count`.
unsigned int usart_tx_run(Usart *u, unsigned int count, uint8_t *last) {
    portBASE_TYPE woken = pdFALSE;
    char c = 0;
    const unsigned int taken =
        u->tx != NULL ? (unsigned int)uxQueueDropBytesFromISR(u->tx, count, &c, &woken) : 0;
    if (taken < count) {
        usart_device_disable_interrupts(u->device, USART_STATUS_TXRDY);
    }
    *last = (uint8_t)c;
    portEND_SWITCHING_ISR(woken);
    return taken;
}

// The operations of one USART, as the Serial record's plain functions.
template <unsigned int N>
struct UsartOps {
    static void init(unsigned int bits, unsigned int parity, unsigned int stopBits,
                     unsigned int baud) {
        usart_setup(&g_usart[N], bits, parity, stopBits, baud);
    }
    static int get_c_wait(char *c, size_t delay) { return usart_get_c_wait(&g_usart[N], c, delay); }
    static char get_c(void) { return usart_get_c(&g_usart[N]); }
    static int get_line(char *s, int len) {
        Usart *u = &g_usart[N];
        if (u->rx == NULL || u->lineReady == NULL) {
            return serial_device_read_line(get_c_wait, s, len, SERIAL_WAIT_FOREVER);
        }
        return usart_read_whole_line(u, s, len);
    }
    static int get_line_wait(char *s, int len, size_t delay) {
        return serial_device_read_line(get_c_wait, s, len, delay);
    }
    static void put_c(char c) { usart_put_c(&g_usart[N], c); }
    static void put_s(const char *s) { usart_put_s(&g_usart[N], s); }
    static void flush(void) { usart_flush(&g_usart[N]); }

    static void fill(Serial *serial) {
        serial->init = init;
        serial->get_c_wait = get_c_wait;
        serial->get_c = get_c;
        serial->get_line = get_line;
        serial->get_line_wait = get_line_wait;
        serial->put_c = put_c;
        serial->put_s = put_s;
        serial->flush = flush;
    }
};

// The USART bound to a USART-layer number, or none.
Usart *usart_for(uart_id_t port) {
    switch (port) {
        case UART_GPS:
            return &g_usart[1];
        case UART_TELEMETRY:
            return &g_usart[0];
        default:
            return NULL;
    }
}

}  // namespace

uint32_t usart_mode_for(unsigned int bits, unsigned int parity, unsigned int stopBits) {
    uint32_t mode;
    switch (bits) {
        case 5:
            mode = USART_MODE_BITS_5;
            break;
        case 6:
            mode = USART_MODE_BITS_6;
            break;
        case 7:
            mode = USART_MODE_BITS_7;
            break;
        default:
            mode = USART_MODE_BITS_8;
            break;
    }
    switch (parity) {
        case 1:
            mode |= USART_MODE_PARITY_EVEN;
            break;
        case 2:
            mode |= USART_MODE_PARITY_ODD;
            break;
        default:
            mode |= USART_MODE_PARITY_NONE;
            break;
    }
    mode |= stopBits == 2 ? USART_MODE_STOP_2 : USART_MODE_STOP_1;
    return mode;
}

uint32_t usart_divisor_for(unsigned int baud) {
    if (baud == 0) {
        return 0;
    }
    // Rounded to the nearest divisor the generator can take.
    const uint64_t divisor =
        ((uint64_t)USART_MASTER_CLOCK_HZ + 8u * (uint64_t)baud) / (16u * (uint64_t)baud);
    if (divisor == 0) {
        return 1;
    }
    return divisor > 0xFFFFu ? 0xFFFFu : (uint32_t)divisor;
}

void usart0_irq_handler(void) {
    usart_irq(&g_usart[0]);
}

void usart1_irq_handler(void) {
    usart_irq(&g_usart[1]);
}

namespace {

unsigned int usart0_tx_run(unsigned int count, uint8_t *last) {
    return usart_tx_run(&g_usart[0], count, last);
}

unsigned int usart1_tx_run(unsigned int count, uint8_t *last) {
    return usart_tx_run(&g_usart[1], count, last);
}

}  // namespace

int usart_init(void) {
    int ok = 1;
    for (unsigned int n = 0; n < USART_DEVICE_COUNT; n++) {
        Usart *u = &g_usart[n];
        usart_device_enable(n, n == 0 ? usart0_irq_handler : usart1_irq_handler);
        usart_device_set_tx_run_handler(n, n == 0 ? usart0_tx_run : usart1_tx_run);
        u->rx = xQueueCreate(USART_RX_QUEUE_LENGTH, 1);
        u->tx = xQueueCreate(USART_TX_QUEUE_LENGTH, 1);
        u->lineReady = xQueueCreate(1, 0);
        u->lineWanted = 0;
        if (u->rx == NULL || u->tx == NULL || u->lineReady == NULL) {
            ok = 0;
        }
    }
    usart_setup(&g_usart[0], 8, 0, 1, USART0_DEFAULT_BAUD);
    usart_setup(&g_usart[1], 8, 0, 1, USART1_DEFAULT_BAUD);
    return ok;
}

int usart_init_serial(Serial *serial, uart_id_t port) {
    switch (port) {
        case UART_GPS:
            UsartOps<1>::fill(serial);
            return 1;
        case UART_TELEMETRY:
            UsartOps<0>::fill(serial);
            return 1;
        default:
            return 0;
    }
}

void usart_config(uart_id_t port, uint8_t bits, uint8_t parity, uint8_t stopbits, uint32_t baud) {
    Usart *u = usart_for(port);
    if (u != NULL) {
        usart_setup(u, bits, parity, stopbits, baud);
    }
}
