// The byte queues' bulk calls for kernel stand-ins, as what they stand for: one
// no-wait xQueueSend, xQueueReceive or xQueueReceiveFromISR per byte of the
// stand-in's own queues.
#include "kernel.h"

portUBASE_TYPE uxQueueSendBytes(xQueueHandle queue, const char *bytes, portUBASE_TYPE count) {
    portUBASE_TYPE n = 0;
    while (n < count && xQueueSend(queue, &bytes[n], 0) == pdTRUE) {
        n++;
    }
    return n;
}

portUBASE_TYPE uxQueueReceiveBytesUntil(xQueueHandle queue, char *bytes, portUBASE_TYPE max,
                                        char end) {
    portUBASE_TYPE n = 0;
    while (n < max && xQueueReceive(queue, &bytes[n], 0) == pdTRUE) {
        if (bytes[n++] == end) {
            break;
        }
    }
    return n;
}

portUBASE_TYPE uxQueueDropBytesFromISR(xQueueHandle queue, portUBASE_TYPE count, char *last,
                                       portBASE_TYPE *higherPriorityTaskWoken) {
    portUBASE_TYPE n = 0;
    while (n < count && xQueueReceiveFromISR(queue, last, higherPriorityTaskWoken) == pdTRUE) {
        n++;
    }
    return n;
}
