/*
 * Turns changes of the button pin into debounced calls of one action, and range-checks port
 * numbers on the way to the device layer. The interrupt gives xOnPushbutton; the task takes it,
 * waits out the bounce and runs g_onPress. An interrupt that comes before startGPIOTasks has
 * created the semaphore is dropped by the handler's NULL check.
 */
#include "GPIO.h"

#include <stddef.h>

#include "GPIO_device.h"
#include "taskUtil.h"

xSemaphoreHandle xOnPushbutton = NULL;
static gpio_button_action g_onPress = NULL;

// The button pin's change interrupt, installed by GPIO_init.
extern "C" void gpio_irq_handler(void) {
    portBASE_TYPE woken = pdFALSE;
    if (GPIO_device_is_button_pressed() && xOnPushbutton != NULL) {
        xQueueSendFromISR(xOnPushbutton, NULL, &woken);
    }
    // The push button task, when it outranks the interrupted one, runs as the
    // handler returns.
    portEND_SWITCHING_ISR(woken);
}

int GPIO_init(const GPIOConfig configs[CONFIG_GPIO_CHANNELS]) {
    uint8_t modes[GPIO_PORTS];
    for (int i = 0; i < GPIO_PORTS; i++) {
        modes[i] = configs[i].mode;
    }
    return GPIO_device_init(modes, gpio_irq_handler);
}

int GPIO_get(int port) {
    return (port >= 0 && port < GPIO_PORTS) ? GPIO_device_get(port) : 0;
}

void GPIO_set(int port, int state) {
    if (port >= 0 && port < GPIO_PORTS) {
        GPIO_device_set(port, state);
    }
}

int GPIO_is_button_pressed(void) {
    return GPIO_device_is_button_pressed();
}

void onPushbuttonTask(void *params) {
    (void)params;
    for (;;) {
        if (xQueueReceive(xOnPushbutton, NULL, portMAX_DELAY) != pdTRUE) {
            continue;
        }
        // The pin is read again after the delay, so a press already released by then runs nothing.
        delayMs(PUSHBUTTON_DEBOUNCE_MS);
        if (GPIO_is_button_pressed() && g_onPress != NULL) {
            g_onPress();
        }
    }
}

void startGPIOTasks(int priority, gpio_button_action onPress) {
    // Stored before the task exists, so the first give below already finds the action in place.
    g_onPress = onPress;
    // One item of size zero makes a binary semaphore: a burst of bounces leaves at most one give
    // pending.
    xOnPushbutton = xQueueCreate(1, 0);
    if (xOnPushbutton == NULL) {
        return;
    }
    xQueueSend(xOnPushbutton, NULL, 0);
    xTaskCreate(onPushbuttonTask, "PushbuttonTask", PUSHBUTTON_TASK_STACK, NULL,
                (portUBASE_TYPE)priority, NULL);
}
