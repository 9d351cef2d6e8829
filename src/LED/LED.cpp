/*
 * Passes each LED call, number unchanged, to the board's device functions.
 */
#include "LED.h"

int LED_init(void) {
    return LED_device_init();
}

void LED_enable(int led) {
    LED_device_enable(led);
}

void LED_disable(int led) {
    LED_device_disable(led);
}

void LED_toggle(int led) {
    LED_device_toggle(led);
}
