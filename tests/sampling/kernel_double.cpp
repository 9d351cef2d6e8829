/*
 * Answers kernel calls at once on the caller's own thread: creating a task only records its name,
 * and delays just move a tick counter. Queue calls copy fixed-size items through deques, and heap
 * calls pass to malloc while keeping count of the bytes in use. Tests read and change the settings
 * and counters through one shared object; the queues and the table of block sizes are held outside
 * it. Scheduled events are recorded without being fired, whereas an interrupt function runs
 * immediately.
 */
#include "kernel_double.h"

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <map>
#include <memory>

#include "kernel.h"
#include "kernel_host.h"

namespace {

struct Queue {
    size_t length;
    size_t itemSize;
    std::deque<std::vector<uint8_t>> items;
};

KernelDouble g_double;
std::map<void *, size_t> g_blocks;
// Owns the queues. A handle is the raw pointer to a Queue, which stays put when this vector grows.
std::vector<std::unique_ptr<Queue>> g_queues;

}  // namespace

KernelDouble &kernel_double() {
    return g_double;
}

void kernel_double_reset() {
    // Assigns in place, so references already obtained from kernel_double() stay valid.
    g_double = KernelDouble();
}

portBASE_TYPE xTaskCreate(pdTASK_CODE, const char *name, uint16_t, void *, portUBASE_TYPE,
                          xTaskHandle *created) {
    g_double.tasksCreated.push_back(name ? name : "");
    if (created)
        *created = nullptr;
    return pdPASS;
}
void vTaskStartScheduler(void) {}
void vTaskDelay(portTickType ticks) {
    g_double.ticks += ticks;
}
void vTaskDelayUntil(portTickType *previous, portTickType period) {
    *previous += period;
    // Sets the count to the wake time instead of adding to it: previous 10 and period 5 give 15,
    // whatever the count was.
    g_double.ticks = *previous;
}
portTickType xTaskGetTickCount(void) {
    return g_double.ticks;
}
void taskYIELD(void) {}
void vTaskList(char *buffer) {
    buffer[0] = '\0';
}
void vTaskPreemptionPoint(uint32_t) {}

xQueueHandle xQueueCreate(portUBASE_TYPE length, portUBASE_TYPE itemSize) {
    if (g_double.heapFails)
        return nullptr;
    g_queues.push_back(std::make_unique<Queue>(Queue{length, itemSize, {}}));
    return g_queues.back().get();
}
portBASE_TYPE xQueueSend(xQueueHandle handle, const void *item, portTickType) {
    Queue *q = static_cast<Queue *>(handle);
    // A full queue refuses at once, whatever wait was asked for.
    if (q == nullptr || q->items.size() >= q->length)
        return pdFALSE;
    std::vector<uint8_t> bytes(q->itemSize);
    if (q->itemSize)
        memcpy(bytes.data(), item, q->itemSize);
    q->items.push_back(bytes);
    return pdTRUE;
}
portBASE_TYPE xQueueReceive(xQueueHandle handle, void *item, portTickType) {
    Queue *q = static_cast<Queue *>(handle);
    if (q == nullptr || q->items.empty())
        return pdFALSE;
    // A null item discards the head; with an item size of 0 nothing is copied.
    if (q->itemSize && item)
        memcpy(item, q->items.front().data(), q->itemSize);
    q->items.pop_front();
    return pdTRUE;
}
portBASE_TYPE xQueueSendFromISR(xQueueHandle q, const void *item, portBASE_TYPE *woken) {
    if (woken)
        *woken = pdFALSE;
    return xQueueSend(q, item, 0);
}
portBASE_TYPE xQueueReceiveFromISR(xQueueHandle q, void *item, portBASE_TYPE *woken) {
    if (woken)
        *woken = pdFALSE;
    return xQueueReceive(q, item, 0);
}
portUBASE_TYPE uxQueueMessagesWaiting(xQueueHandle handle) {
    Queue *q = static_cast<Queue *>(handle);
    return q ? (portUBASE_TYPE)q->items.size() : 0;
}
portUBASE_TYPE uxQueueMessagesWaitingFromISR(xQueueHandle handle) {
    return uxQueueMessagesWaiting(handle);
}

void vPortEnterCritical(void) {}
void vPortExitCritical(void) {}

void *pvPortMalloc(size_t size) {
    // A request that lands exactly on the limit passes: with limit 100 and 80 in use, 20 succeeds
    // and 21 fails.
    if (g_double.heapFails ||
        (g_double.heapLimit && g_double.heapInUse + size > g_double.heapLimit)) {
        return nullptr;
    }
    // A zero-byte request still gets a real block, so null means failure only.
    void *block = malloc(size ? size : 1);
    g_blocks[block] = size;
    g_double.heapInUse += size;
    g_double.allocations++;
    return block;
}
void vPortFree(void *block) {
    if (!block)
        return;
    auto it = g_blocks.find(block);
    if (it != g_blocks.end()) {
        g_double.heapInUse -= it->second;
        g_blocks.erase(it);
    }
    free(block);
}
void *pvPortRealloc(void *block, size_t size) {
    // Old and new blocks count together during the copy: under a limit of 100, growing 40 to 70
    // fails. On failure the old block is left untouched.
    void *fresh = pvPortMalloc(size);
    if (fresh && block) {
        size_t old = g_blocks.count(block) ? g_blocks[block] : 0;
        memcpy(fresh, block, old < size ? old : size);
        vPortFree(block);
    }
    return fresh;
}
size_t xPortGetFreeHeapSize(void) {
    // Stops at 0, since the unsigned subtraction would wrap.
    return configTOTAL_HEAP_SIZE > g_double.heapInUse ? configTOTAL_HEAP_SIZE - g_double.heapInUse
                                                      : 0;
}
size_t xPortGetTotalHeapSize(void) {
    return configTOTAL_HEAP_SIZE;
}

// Host side: only what board models call in these tests.
void kernel_host_configure(const KernelHostConfig &) {}
int kernel_host_boot(void (*)(void)) {
    return KERNEL_STOP_REQUESTED;
}
void kernel_host_stop(int reason) {
    if (reason == KERNEL_STOP_RESET)
        g_double.resets++;
}
uint64_t kernel_host_now_us(void) {
    // One tick is 5000 us, so 200 ticks make a second.
    return (uint64_t)g_double.ticks * 5000u;
}
uint32_t kernel_host_schedule(uint64_t atUs, KernelEventFn fn, void *context) {
    g_double.scheduled.push_back({atUs, fn, context});
    // The handle is the event's position counted from 1, so it is never 0.
    return (uint32_t)g_double.scheduled.size();
}
void kernel_host_cancel(uint32_t) {}
int kernel_host_advance_in_event(uint64_t) {
    return 0;
}
int kernel_host_in_interrupt(void) {
    return 0;
}
void kernel_host_run_interrupt(KernelEventFn fn, void *context) {
    fn(context);
}
void kernel_host_add_poller(KernelPollFn, void *) {}
void kernel_host_wake(void) {}
int kernel_host_stop_requested(void) {
    return 0;
}
KernelClockMode kernel_host_clock(void) {
    return KERNEL_CLOCK_FAST;
}
