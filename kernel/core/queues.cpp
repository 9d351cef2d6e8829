// The kernel's queues and binary semaphores (a queue of length 1 and item size
// 0), with the byte-run calls of the serial ports. Portable.
//
// Design
// ------
// A queue is a ring of `length` items in the arena with two waiter lists: the
// tasks waiting for room (sendWaiters) and those waiting for an item
// (receiveWaiters), each sorted by priority, FIFO within one. Putting an item
// wakes the first receiver, taking one wakes the first sender; a woken task that
// outranks the running one runs inside the call (from a task) or as the
// interrupt returns (FromISR). A waiter that times out comes back from the tick
// with timedOut set and tries once more before giving up. The common case, room
// (or an item) with nobody waiting on the other side, takes a short path.
//
// Invariants
// ----------
//   - 0 <= count <= length; the items are the `count` slots from readIndex on,
//     wrapping at length; writeIndex is readIndex + count, wrapped.
//   - A task waits on at most one queue, through its eventNode.
//
// Arena charges: a queue costs one block of kPortQueueHeaderBytes plus length x
// item size. The host record behind the handle lives outside the arena, and
// outlives the run that made it (host code may still read a queue after a
// stop); queues go with the next configure, the last run's when the process
// ends.
#include <string.h>

#include <algorithm>
#include <new>

#include "core_lock.h"
#include "kernel.h"
#include "kernel_core.h"
#include "kernel_heap.h"

namespace kern {

namespace {

constexpr uint32_t kQueueMagic = 0x51554555u;

Queue *as_queue(xQueueHandle handle) {
    Queue *q = static_cast<Queue *>(handle);
    return q && q->magic == kQueueMagic ? q : nullptr;
}

uint64_t wake_tick_for(portTickType wait) {
    return wait == portMAX_DELAY ? kForever : core.ticks + wait;
}

// Wakes the first waiter of `waiters`; reports in `woken` a task that outranks
// the running one. Returns whether a task was woken (with none, the running task
// is still the highest ready one: nothing to switch to).
bool wake_one(List *waiters, portBASE_TYPE *woken) {
    Task *t = list_first(waiters);
    if (!t) {
        return false;
    }
    make_ready(t, false);
    Task *running = cur_task();
    if (woken && (!running || t->priority > running->priority)) {
        *woken = pdTRUE;
    }
    return true;
}

// Items larger than a byte are copied out of line: inlined into a caller whose
// item is one byte (at link-time optimisation), the copy would be dead code that
// GCC still reports as overflowing the caller's byte.
// Pointer-sized items (the record queues' messages) take one move.
[[gnu::noinline]] void copy_item_bytes(void *to, const void *from, uint32_t size) {
    if (size == sizeof(void *)) {
        memcpy(to, from, sizeof(void *));
    } else {
        memcpy(to, from, size);
    }
}

// One item into or out of a queue's storage; byte queues (the serial ports) are
// most of the traffic.
inline void copy_item(void *to, const void *from, uint32_t size) {
    if (size == 1) {
        *static_cast<uint8_t *>(to) = *static_cast<const uint8_t *>(from);
    } else {
        copy_item_bytes(to, from, size);
    }
}

// The item at the write index in (the queue has room) / at the read index out
// (it holds one).
inline void store_item(Queue *q, const void *item) {
    if (q->itemSize) {
        copy_item(q->storage + size_t(q->writeIndex) * q->itemSize, item, q->itemSize);
    }
    q->writeIndex = q->writeIndex + 1 == q->length ? 0 : q->writeIndex + 1;
    q->count++;
}

inline void load_item(Queue *q, void *item) {
    if (q->itemSize) {
        copy_item(item, q->storage + size_t(q->readIndex) * q->itemSize, q->itemSize);
    }
    q->readIndex = q->readIndex + 1 == q->length ? 0 : q->readIndex + 1;
    q->count--;
}

portBASE_TYPE queue_send(Queue *q, const void *item, portTickType wait, bool fromIsr,
                         portBASE_TYPE *woken) {
    if (!q || (q->itemSize && !item)) {
        return pdFALSE;
    }
    uint64_t wakeTick = wake_tick_for(wait);
    for (;;) {
        if (q->count < q->length) {
            store_item(q, item);
            if (wake_one(&q->receiveWaiters, woken) && !fromIsr) {
                request_switch();
            }
            return pdTRUE;
        }
        if (fromIsr || wait == 0 || !can_block() || core.ticks >= wakeTick) {
            return pdFALSE;
        }
        block_current(&q->sendWaiters, wakeTick);
    }
}

portBASE_TYPE queue_receive(Queue *q, void *item, portTickType wait, bool fromIsr,
                            portBASE_TYPE *woken) {
    if (!q || (q->itemSize && !item)) {
        return pdFALSE;
    }
    uint64_t wakeTick = wake_tick_for(wait);
    for (;;) {
        if (q->count > 0) {
            load_item(q, item);
            if (wake_one(&q->sendWaiters, woken) && !fromIsr) {
                request_switch();
            }
            return pdTRUE;
        }
        if (fromIsr || wait == 0 || !can_block() || core.ticks >= wakeTick) {
            return pdFALSE;
        }
        block_current(&q->receiveWaiters, wakeTick);
    }
}

// The common case, as queue_send and queue_receive give it but without their
// general path: room (or an item) and nobody waiting on the other side, so
// nobody to wake, nothing to switch to and no wait.
inline bool put_now(Queue *q, const void *item) {
    if (!q || (q->itemSize && !item) || q->count >= q->length || q->receiveWaiters.count) {
        return false;
    }
    store_item(q, item);
    return true;
}

inline bool take_now(Queue *q, void *item) {
    if (!q || (q->itemSize && !item) || q->count == 0 || q->sendWaiters.count) {
        return false;
    }
    load_item(q, item);
    return true;
}

// The same for a byte queue (a serial port's, from its interrupt handler, once
// a byte): no item size to look at, no copy to choose.
inline bool put_byte_now(Queue *q, const void *item) {
    if (!q || q->itemSize != 1 || !item || q->count >= q->length || q->receiveWaiters.count) {
        return false;
    }
    q->storage[q->writeIndex] = *static_cast<const uint8_t *>(item);
    q->writeIndex = q->writeIndex + 1 == q->length ? 0 : q->writeIndex + 1;
    q->count++;
    return true;
}

inline bool take_byte_now(Queue *q, void *item) {
    if (!q || q->itemSize != 1 || !item || q->count == 0 || q->sendWaiters.count) {
        return false;
    }
    *static_cast<uint8_t *>(item) = q->storage[q->readIndex];
    q->readIndex = q->readIndex + 1 == q->length ? 0 : q->readIndex + 1;
    q->count--;
    return true;
}

}  // namespace

void free_queues() {
    while (Queue *q = core.queues) {
        core.queues = q->nextQueue;
        record_delete(q);
    }
}

}  // namespace kern

using namespace kern;

xQueueHandle xQueueCreate(portUBASE_TYPE length, portUBASE_TYPE itemSize) {
    kern::CoreLock lock;
    ensure_state();
    if (refused_in_interrupt("xQueueCreate")) {
        return nullptr;
    }
    uint64_t storageBytes = uint64_t(length) * itemSize;
    if (length == 0 || storageBytes > heap_size() + 1) {
        return nullptr;
    }
    const size_t headerBytes = record_bytes<Queue>(kPortQueueHeaderBytes);
    void *block = pvPortMalloc(headerBytes + size_t(storageBytes));
    Queue *q = block ? record_new<Queue>(block) : nullptr;
    if (!q) {
        vPortFree(block);
        return nullptr;
    }
    q->magic = kQueueMagic;
    q->length = length;
    q->itemSize = itemSize;
    q->block = block;
    q->storage = static_cast<uint8_t *>(block) + headerBytes;
    list_init(&q->sendWaiters);
    list_init(&q->receiveWaiters);
    q->nextQueue = core.queues;
    core.queues = q;
    return q;
}
portBASE_TYPE xQueueSend(xQueueHandle queue, const void *item, portTickType ticksToWait) {
    kern::CoreLock lock;
    if (refused_in_interrupt("xQueueSend")) {
        return pdFALSE;
    }
    Queue *q = as_queue(queue);
    if (put_now(q, item)) {
        return pdTRUE;
    }
    return queue_send(q, item, ticksToWait, false, nullptr);
}

portBASE_TYPE xQueueReceive(xQueueHandle queue, void *item, portTickType ticksToWait) {
    kern::CoreLock lock;
    if (refused_in_interrupt("xQueueReceive")) {
        return pdFALSE;
    }
    Queue *q = as_queue(queue);
    if (take_now(q, item)) {
        return pdTRUE;
    }
    return queue_receive(q, item, ticksToWait, false, nullptr);
}

portBASE_TYPE xQueueSendFromISR(xQueueHandle queue, const void *item,
                                portBASE_TYPE *higherPriorityTaskWoken) {
    kern::CoreLock lock;
    Queue *q = as_queue(queue);
    if (put_byte_now(q, item) || put_now(q, item)) {
        return pdTRUE;
    }
    return queue_send(q, item, 0, true, higherPriorityTaskWoken);
}

portBASE_TYPE xQueueReceiveFromISR(xQueueHandle queue, void *item,
                                   portBASE_TYPE *higherPriorityTaskWoken) {
    kern::CoreLock lock;
    Queue *q = as_queue(queue);
    if (take_byte_now(q, item) || take_now(q, item)) {
        return pdTRUE;
    }
    return queue_receive(q, item, 0, true, higherPriorityTaskWoken);
}

portUBASE_TYPE uxQueueSendBytes(xQueueHandle queue, const char *bytes, portUBASE_TYPE count) {
    kern::CoreLock lock;
    if (refused_in_interrupt("uxQueueSendBytes")) {
        return 0;
    }
    Queue *q = as_queue(queue);
    if (!q || !bytes || q->itemSize != 1) {
        return 0;
    }
    portUBASE_TYPE n = 0;
    while (n < count && q->count < q->length) {
        if (q->receiveWaiters.count) {
            // A receiver waits: each item put wakes it, as one call would.
            if (queue_send(q, &bytes[n], 0, false, nullptr) != pdTRUE) {
                break;
            }
            n++;
            continue;
        }
        // The run of bytes up to the end of the storage.
        uint32_t run = std::min(q->length - q->count, q->length - q->writeIndex);
        run = std::min(run, uint32_t(count - n));
        memcpy(q->storage + q->writeIndex, bytes + n, run);
        n += run;
        q->writeIndex = q->writeIndex + run == q->length ? 0 : q->writeIndex + run;
        q->count += run;
    }
    return n;
}

portUBASE_TYPE uxQueueReceiveBytesUntil(xQueueHandle queue, char *bytes, portUBASE_TYPE max,
                                        char end) {
    kern::CoreLock lock;
    if (refused_in_interrupt("uxQueueReceiveBytesUntil")) {
        return 0;
    }
    Queue *q = as_queue(queue);
    if (!q || !bytes || q->itemSize != 1) {
        return 0;
    }
    portUBASE_TYPE n = 0;
    while (n < max && q->count > 0) {
        if (q->sendWaiters.count) {
            // A sender waits for room: each item taken wakes it, as one call would.
            if (queue_receive(q, &bytes[n], 0, false, nullptr) != pdTRUE) {
                break;
            }
            if (bytes[n++] == end) {
                break;
            }
            continue;
        }
        // The run of bytes up to the end of the storage, or up to `end`.
        const uint8_t *from = q->storage + q->readIndex;
        uint32_t run = std::min(q->count, q->length - q->readIndex);
        run = std::min(run, uint32_t(max - n));
        const void *found = memchr(from, static_cast<unsigned char>(end), run);
        if (found) {
            run = uint32_t(static_cast<const uint8_t *>(found) - from) + 1;
        }
        memcpy(bytes + n, from, run);
        n += run;
        q->readIndex = q->readIndex + run == q->length ? 0 : q->readIndex + run;
        q->count -= run;
        if (found) {
            break;
        }
    }
    return n;
}

portUBASE_TYPE uxQueueDropBytesFromISR(xQueueHandle queue, portUBASE_TYPE count, char *last,
                                       portBASE_TYPE *higherPriorityTaskWoken) {
    kern::CoreLock lock;
    Queue *q = as_queue(queue);
    if (!q || !last || q->itemSize != 1) {
        return 0;
    }
    if (q->sendWaiters.count) {
        // A sender waits for room: each item taken wakes it, as one call would.
        portUBASE_TYPE n = 0;
        while (n < count &&
               queue_receive(q, last, 0, true, higherPriorityTaskWoken) == pdTRUE) {
            n++;
        }
        return n;
    }
    const portUBASE_TYPE n = std::min(count, portUBASE_TYPE(q->count));
    if (n > 0) {
        const uint32_t lastIndex = (q->readIndex + n - 1) % q->length;
        *last = char(q->storage[lastIndex]);
        q->readIndex = (q->readIndex + n) % q->length;
        q->count -= n;
    }
    return n;
}

portUBASE_TYPE uxQueueMessagesWaiting(xQueueHandle queue) {
    kern::CoreLock lock;
    if (refused_in_interrupt("uxQueueMessagesWaiting")) {
        return 0;
    }
    Queue *q = as_queue(queue);
    return q ? q->count : 0;
}

portUBASE_TYPE uxQueueMessagesWaitingFromISR(xQueueHandle queue) {
    kern::CoreLock lock;
    Queue *q = as_queue(queue);
    return q ? q->count : 0;
}
