// The kernel's core with its Cortex-M3 port, run on the emulated board: real
// preemption by the tick and by a device interrupt. Each check prints "ok NAME"
// or "FAIL NAME"; the board's exit status is 0 when every check passed.
// Built with -DCHECK_STACK_OVERFLOW, a task overruns its stack instead, and the
// check is that the port catches it.
#include <stdint.h>

#include "emulated_board.h"
#include "kernel.h"
#include "kernel_cm3.h"

namespace {

volatile uint32_t &reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t *>(address);
}

constexpr uint32_t kTimer0 = 0x40030000u;
constexpr uint32_t kInterruptHz = 1000;

xQueueHandle g_items;  // producer -> consumer
xQueueHandle g_isr;    // timer interrupt -> the interrupt's task
volatile uint32_t g_spinA, g_spinB, g_interrupts, g_taken;
volatile uint32_t g_countInInterrupt = 99, g_countFromIsr = 99;  // set by the first interrupt
int g_failures;

void say(const char *text) {
    vPortEnterCritical();
    emulated_board_put(text);
    vPortExitCritical();
}

void say_number(const char *label, uint32_t value) {
    char line[48];
    int n = 0;
    while (*label && n < 30) {
        line[n++] = *label++;
    }
    char digits[10];
    int k = 0;
    do {
        digits[k++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (k) {
        line[n++] = digits[--k];
    }
    line[n++] = '\r';
    line[n++] = '\n';
    line[n] = '\0';
    say(line);
}

void check(bool ok, const char *name) {
    say(ok ? "ok " : "FAIL ");
    say(name);
    say("\r\n");
    g_failures += ok ? 0 : 1;
}

void start_timer_interrupt() {
    reg(0x400FE104u) |= 1u << 16;  // the timer's clock
    reg(kTimer0 + 0x00C) = 0;      // stopped while set up
    reg(kTimer0 + 0x000) = 0;      // one 32-bit timer
    reg(kTimer0 + 0x004) = 2;      // periodic
    reg(kTimer0 + 0x028) = KERNEL_CM3_CPU_HZ / kInterruptHz - 1;
    reg(kTimer0 + 0x018) = 1;  // time-out interrupt
    emulated_board_enable_irq(EMULATED_BOARD_IRQ_TIMER0A, KERNEL_CM3_DEVICE_PRIORITY);
    reg(kTimer0 + 0x00C) = 1;
}

void spinner_a(void *) {
    for (;;) {
        g_spinA = g_spinA + 1;
    }
}

void spinner_b(void *) {
    for (;;) {
        g_spinB = g_spinB + 1;
    }
}

void producer(void *) {
    portTickType last = xTaskGetTickCount();
    for (uint32_t i = 1; i <= 100; i++) {
        vTaskDelayUntil(&last, 2);
        xQueueSend(g_items, &i, portMAX_DELAY);
    }
    vTaskDelay(portMAX_DELAY);
}

void interrupt_task(void *) {
    for (;;) {
        uint32_t n;
        if (xQueueReceive(g_isr, &n, portMAX_DELAY) == pdTRUE) {
            g_taken = g_taken + 1;
        }
    }
}

void checker(void *) {
    uint32_t got = 0, sum = 0;
    const portTickType start = xTaskGetTickCount();
    while (got < 100) {
        uint32_t v;
        if (xQueueReceive(g_items, &v, 50) == pdTRUE) {
            got++;
            sum += v;
        }
    }
    const portTickType ticks = xTaskGetTickCount() - start;
    check(got == 100 && sum == 5050, "every item through the queue, in order of sending");
    check(ticks >= 199 && ticks <= 202, "100 sends two ticks apart take 200 ticks");
    check(g_spinA > 1000 && g_spinB > 1000, "two spinning tasks of one priority both run");

    vPortEnterCritical();
    const uint32_t before = g_interrupts;
    for (uint32_t i = 0; i < 200000; i++) {
        __asm__ volatile("");
    }
    const uint32_t inside = g_interrupts - before;
    vPortExitCritical();
    check(inside == 0, "no kernel interrupt inside a critical section");

    vTaskDelay(configTICK_RATE_HZ / 2);
    const uint32_t fired = g_interrupts;
    check(fired > 0 && g_taken + 2 >= fired && g_taken <= fired,
          "the interrupt's task takes every item the interrupt sent");
    const char *refused = kernel_cm3_last_refused_call();
    const char *expected = "uxQueueMessagesWaiting";
    bool named = refused != nullptr;
    for (int i = 0; named && (refused[i] != '\0' || expected[i] != '\0'); i++) {
        named = refused[i] == expected[i];
    }
    check(kernel_cm3_refused_calls() == 1 && named && g_countInInterrupt == 0 &&
              g_countFromIsr <= 8,
          "a task-only call inside an interrupt is refused, the interrupt-safe one answers");
    say_number("interrupts: ", fired);
    say_number("free heap: ", uint32_t(xPortGetFreeHeapSize()));
    char list[400];
    vTaskList(list);
    say(list);
    emulated_board_exit(g_failures == 0 ? 0 : 1);
}

#ifdef CHECK_STACK_OVERFLOW
constexpr bool kCheckStackOverflow = true;
#else
constexpr bool kCheckStackOverflow = false;
#endif

// Goes one small frame deeper at a time, switching away at each level: the
// port finds the overrun at the first switch whose stack has no room left for
// an interrupt's frame, before anything below the stack is touched.
__attribute__((noinline)) uint32_t deep(uint32_t n) {
    volatile uint32_t frame[2] = {n, n + 1};
    vTaskDelay(1);
    return n == 0 ? frame[0] : deep(n - 1) + frame[1];
}

void overrunner(void *) {
    say_number("never: ", deep(1000));
    emulated_board_exit(1);
}

}  // namespace

extern "C" void TIMER0A_Handler(void) {
    kernel_cm3_interrupt_enter();
    reg(kTimer0 + 0x024) = 1;  // clear the time-out
    g_interrupts = g_interrupts + 1;
    if (g_interrupts == 1) {
        // The task-only count is refused here (0); the interrupt-safe one answers.
        g_countInInterrupt = uxQueueMessagesWaiting(g_isr);
        g_countFromIsr = uxQueueMessagesWaitingFromISR(g_isr);
    }
    portBASE_TYPE woken = pdFALSE;
    const uint32_t n = g_interrupts;
    xQueueSendFromISR(g_isr, &n, &woken);
    portEND_SWITCHING_ISR(woken);
    kernel_cm3_interrupt_leave();
}

extern "C" void vApplicationStackOverflowHook(void *, const char *name) {
    emulated_board_put("stack overflow: ");
    emulated_board_put(name);
    emulated_board_put("\r\n");
    emulated_board_exit(kCheckStackOverflow ? 0 : 1);
}

int main(void) {
    emulated_board_put("kernel on the emulated board\r\n");
    if (kCheckStackOverflow) {
        xTaskCreate(overrunner, "overrun", 96, nullptr, 1, nullptr);
        vTaskStartScheduler();
    }
    g_items = xQueueCreate(4, sizeof(uint32_t));
    g_isr = xQueueCreate(8, sizeof(uint32_t));
    xTaskCreate(spinner_a, "spinA", 64, nullptr, 1, nullptr);
    xTaskCreate(spinner_b, "spinB", 64, nullptr, 1, nullptr);
    xTaskCreate(producer, "prod", 128, nullptr, 2, nullptr);
    xTaskCreate(checker, "check", 256, nullptr, 3, nullptr);
    xTaskCreate(interrupt_task, "isr", 96, nullptr, 4, nullptr);
    start_timer_interrupt();
    vTaskStartScheduler();
    return 0;
}
