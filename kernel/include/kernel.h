// Kernel services for the firmware: tasks, queues, binary semaphores, time,
// critical sections and the heap. The firmware calls only what is declared here.
//
// This is the host kernel's firmware-facing interface. One task runs at a time;
// the highest-priority ready task runs; a tick comes every 5 ms of unit time.
//
// Interrupt handlers (and vApplicationTickHook) may call only the FromISR
// calls, vPortYieldFromISR (portEND_SWITCHING_ISR), xTaskGetTickCount,
// xPortGetFreeHeapSize, xPortGetTotalHeapSize and the critical sections. Any
// other call made inside a handler is refused: it changes nothing, returns its
// failure value (pdFALSE, 0, NULL, errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY) and
// the kernel reports it (on the host, a line on stderr and the count in
// kernel_host.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

// C linkage, so a kernel written in C links with the firmware.
#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t portTickType;
typedef int32_t portBASE_TYPE;
typedef uint32_t portUBASE_TYPE;
typedef void *xTaskHandle;
typedef void *xQueueHandle;
typedef xQueueHandle xSemaphoreHandle;
typedef void (*pdTASK_CODE)(void *parameters);

#define pdTRUE 1
#define pdFALSE 0
#define pdPASS 1
#define pdFAIL 0
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)

#define configTICK_RATE_HZ 200
#define portTICK_RATE_MS 5
#define configMAX_PRIORITIES 10
#define configMINIMAL_STACK_SIZE 100
#define tskIDLE_PRIORITY 0
// The target's heap; the host arena size is set by the front end (see kernel_host.h).
#define configTOTAL_HEAP_SIZE 46336

#define portMAX_DELAY ((portTickType)0xFFFFFFFFu)

// Tasks
portBASE_TYPE xTaskCreate(pdTASK_CODE code, const char *name, uint16_t stackWords, void *parameters,
                          portUBASE_TYPE priority, xTaskHandle *created);
void vTaskStartScheduler(void);
void vTaskDelay(portTickType ticks);
void vTaskDelayUntil(portTickType *previousWakeTime, portTickType period);
portTickType xTaskGetTickCount(void);
void taskYIELD(void);
void vTaskList(char *buffer);

// Called on every tick, from the tick interrupt. The firmware defines it.
void vApplicationTickHook(void);
// Called by a port that can tell when a task has overrun its stack (found at
// a switch away from it); the port's own version stops the processor.
void vApplicationStackOverflowHook(void *task, const char *name);

// Long computations that make no kernel call (the script interpreter) call this
// often. On the host kernel (TWP_HOST_KERNEL) it charges `unitMicroseconds` of
// processor time to the calling task, and when that time reaches a tick or an
// interrupt, runs them and lets any task of higher priority run before returning.
// On the target, ticks and interrupts preempt the task by themselves: the call
// is empty.
#ifdef TWP_HOST_KERNEL
void vTaskPreemptionPoint(uint32_t unitMicroseconds);
#else
static inline void vTaskPreemptionPoint(uint32_t unitMicroseconds) {
    (void)unitMicroseconds;
}
#endif

// Queues and binary semaphores (a queue of length 1 and item size 0).
xQueueHandle xQueueCreate(portUBASE_TYPE length, portUBASE_TYPE itemSize);
portBASE_TYPE xQueueSend(xQueueHandle queue, const void *item, portTickType ticksToWait);
portBASE_TYPE xQueueReceive(xQueueHandle queue, void *item, portTickType ticksToWait);
portBASE_TYPE xQueueSendFromISR(xQueueHandle queue, const void *item,
                                portBASE_TYPE *higherPriorityTaskWoken);
portBASE_TYPE xQueueReceiveFromISR(xQueueHandle queue, void *item,
                                   portBASE_TYPE *higherPriorityTaskWoken);
portUBASE_TYPE uxQueueMessagesWaiting(xQueueHandle queue);
// The same count, for interrupt handlers.
portUBASE_TYPE uxQueueMessagesWaitingFromISR(xQueueHandle queue);
// As many of `count` bytes as the byte queue has room for, without waiting:
// what as many xQueueSend calls with no wait would put, stopping at the first
// that finds the queue full. Returns how many went in.
portUBASE_TYPE uxQueueSendBytes(xQueueHandle queue, const char *bytes, portUBASE_TYPE count);
// A byte queue's items without waiting, up to `max` of them and up to and
// including the first `end`: what as many xQueueReceive calls with no wait
// would take, stopping there. Returns how many bytes went to `bytes`.
portUBASE_TYPE uxQueueReceiveBytesUntil(xQueueHandle queue, char *bytes, portUBASE_TYPE max,
                                        char end);
// From an interrupt handler: up to `count` items of a byte queue, as as many
// xQueueReceiveFromISR calls would take them (each waking a sender that waits
// for room), stopping at the first that finds the queue empty; only the last
// byte taken is kept, in *last. Returns how many were taken.
portUBASE_TYPE uxQueueDropBytesFromISR(xQueueHandle queue, portUBASE_TYPE count, char *last,
                                       portBASE_TYPE *higherPriorityTaskWoken);

// The end of an interrupt handler. Each handler collects the FromISR calls'
// "a higher-priority task was woken" flags and ends with
// portEND_SWITCHING_ISR(woken): when set, the kernel switches to that task as
// the interrupt returns instead of resuming the interrupted one. (The host
// kernel switches at the end of every interrupt event anyway.)
void vPortYieldFromISR(void);
#define portEND_SWITCHING_ISR(higherPriorityTaskWoken) \
    do {                                               \
        if ((higherPriorityTaskWoken) != pdFALSE) {    \
            vPortYieldFromISR();                       \
        }                                              \
    } while (0)

// Critical sections: nested; no interrupt and no other task runs inside one.
void vPortEnterCritical(void);
void vPortExitCritical(void);

// The heap: one fixed arena.
void *pvPortMalloc(size_t size);
void vPortFree(void *block);
void *pvPortRealloc(void *block, size_t size);
size_t xPortGetFreeHeapSize(void);
// The arena's size: configTOTAL_HEAP_SIZE on the target; a host build may set
// another (kernel_host.h).
size_t xPortGetTotalHeapSize(void);

#ifdef __cplusplus
}
#endif
