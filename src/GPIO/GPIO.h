// The three digital ports (inputs or outputs by configuration) and the push
// button, whose press starts and stops logging.
#pragma once

#include "kernel.h"
#include "gpioConfig.h"

#define GPIO_PORTS 3
#define GPIO_MODE_INPUT 0
#define GPIO_MODE_OUTPUT 1
#define PUSHBUTTON_DEBOUNCE_MS 30
#define PUSHBUTTON_TASK_STACK 50

// Given by the button interrupt, taken by the push button task.
extern xSemaphoreHandle xOnPushbutton;

// The button pin's change interrupt handler, which GPIO_init installs; C
// linkage, so a board's start-up code may also name it in a vector table.
extern "C" void gpio_irq_handler(void);

// Sets up the button and the ports by their modes (read once). Returns 1.
int GPIO_init(const GPIOConfig configs[CONFIG_GPIO_CHANNELS]);
// The pin level of port 0..2, 0 or 1; 0 for other ports.
int GPIO_get(int port);
// Drives port 0..2 high when state is non-zero, else low; others ignored.
void GPIO_set(int port, int state);
// 1 while the button is pressed.
int GPIO_is_button_pressed(void);

// What a press held past the debounce does: the logger's toggle of logging
// (toggleLogging), handed in by start-up; none does nothing.
typedef void (*gpio_button_action)(void);

// Creates xOnPushbutton (given once, so a button held at power-up acts at once)
// and the task "PushbuttonTask" at `priority`, which runs `onPress` for each
// press; without the semaphore the task is not started.
void startGPIOTasks(int priority, gpio_button_action onPress);
// The task: waits for the button, debounces 30 ms, then runs the press action if
// the button is still pressed.
void onPushbuttonTask(void *params);
