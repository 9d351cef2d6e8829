// Queues and binary semaphores: FIFO copies, waits and time-outs, the order of
// waiters, and the FromISR calls made from interrupt events.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel_tests.h"

namespace {

class Queues : public ::testing::Test {
  protected:
    // The trace and the tick hook are globals that outlive a test, so both are reset before each
    // one.
    void SetUp() override {
        g_trace.clear();
        g_testTickHook = nullptr;
    }
};

// Larger than one machine word, so a queue has to copy sizeof(Item) bytes and cannot get by with
// passing a single value.
struct Item {
    uint32_t a;
    char text[6];
};

TEST_F(Queues, ItemsAreCopiedInAndOutInOrder) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         xQueueHandle q = xQueueCreate(3, sizeof(Item));
                         ASSERT_NE(nullptr, q);
                         // The same variable is overwritten for every send. If the queue kept a
                         // pointer instead of a copy, all the receives below would see the last
                         // value.
                         Item in = {1, "one"};
                         EXPECT_EQ(1, xQueueSend(q, &in, 0));
                         in = {2, "two"};
                         EXPECT_EQ(1, xQueueSend(q, &in, 0));
                         in = {3, "three"};
                         EXPECT_EQ(1, xQueueSend(q, &in, 0));
                         in = {4, "four"};
                         EXPECT_EQ(0, xQueueSend(q, &in, 0));  // full
                         EXPECT_EQ(3u, uxQueueMessagesWaiting(q));
                         for (uint32_t expect = 1; expect <= 3; ++expect) {
                             Item out = {};
                             EXPECT_EQ(1, xQueueReceive(q, &out, 0));
                             EXPECT_EQ(expect, out.a);
                         }
                         // Wraps around its storage.
                         for (uint32_t i = 10; i < 20; ++i) {
                             // The queue is empty here, so each round uses one place and moves on;
                             // ten rounds pass the end of the three places several times.
                             Item item = {i, "x"}, out = {};
                             EXPECT_EQ(1, xQueueSend(q, &item, 0));
                             EXPECT_EQ(1, xQueueReceive(q, &out, 0));
                             EXPECT_EQ(i, out.a);
                         }
                         Item out = {};
                         EXPECT_EQ(0, xQueueReceive(q, &out, 0));
                         EXPECT_EQ(0u, uxQueueMessagesWaiting(q));
                     },
                     1000000));
}

TEST_F(Queues, BinarySemaphoreGivesOnceAndTakesOnce) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         // A binary semaphore is a queue with one place and items of zero bytes.
                         // It starts empty, so the first take fails until something is given.
                         xSemaphoreHandle s = xQueueCreate(1, 0);
                         ASSERT_NE(nullptr, s);
                         EXPECT_EQ(0, xQueueReceive(s, nullptr, 0));
                         // A null item is accepted because there are no bytes to copy; for a queue
                         // with a real item size the same call fails.
                         EXPECT_EQ(1, xQueueSend(s, nullptr, 0));
                         // The one place is taken, so a second give is refused and not counted up.
                         EXPECT_EQ(0, xQueueSend(s, nullptr, 0));
                         EXPECT_EQ(1u, uxQueueMessagesWaiting(s));
                         EXPECT_EQ(1, xQueueReceive(s, nullptr, 0));
                         EXPECT_EQ(0, xQueueReceive(s, nullptr, 0));
                     },
                     1000000));
}

TEST_F(Queues, WaitsEndAfterTheirTicksWithNothing) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         xQueueHandle q = xQueueCreate(1, sizeof(uint32_t));
                         uint32_t item = 7;
                         // Waits are measured as differences from the current tick, so the test
                         // does not depend on the tick at which the body starts.
                         portTickType start = xTaskGetTickCount();
                         EXPECT_EQ(0, xQueueReceive(q, &item, 4));
                         EXPECT_EQ(start + 4, xTaskGetTickCount());
                         EXPECT_EQ(7u, item);  // untouched
                         // Fills the only place, so that the next send has to wait its full six
                         // ticks.
                         EXPECT_EQ(1, xQueueSend(q, &item, 0));
                         start = xTaskGetTickCount();
                         EXPECT_EQ(0, xQueueSend(q, &item, 6));
                         EXPECT_EQ(start + 6, xTaskGetTickCount());
                     },
                     1000000));
}

TEST_F(Queues, NullHandlesAndMissingItemsFailSafely) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         uint32_t item = 0;
                         EXPECT_EQ(0, xQueueSend(nullptr, &item, 10));
                         // With an endless wait, a null handle has to fail at once; if it blocked,
                         // the body would never get past this line.
                         EXPECT_EQ(0, xQueueReceive(nullptr, &item, portMAX_DELAY));
                         EXPECT_EQ(0u, uxQueueMessagesWaiting(nullptr));
                         xQueueHandle q = xQueueCreate(2, sizeof item);
                         // Here an item has four bytes, so a missing source is an error, unlike
                         // with the zero-size semaphore.
                         EXPECT_EQ(0, xQueueSend(q, nullptr, 0));
                         EXPECT_EQ(nullptr, xQueueCreate(0, 4));
                     },
                     1000000));
}

// Shared by the task functions, the interrupt handlers and the test bodies, which capture nothing
// and so cannot be handed a local handle. A test that uses it must create its queue before
// starting a task or event that reads it.
xQueueHandle g_queue;

// Takes exactly one item and then only sleeps, so each later item has to go to another waiter and
// the trace shows the order in which they were served.
void waiter(void *name) {
    uint32_t item = 0;
    xQueueReceive(g_queue, &item, portMAX_DELAY);
    trace(std::string(static_cast<const char *>(name)) + " got " + std::to_string(item));
    for (;;) {
        vTaskDelay(1000);
    }
}

TEST_F(Queues, WaitersAreServedHighestPriorityFirstThenInOrderOfWaiting) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         // The body runs at priority 2, below all three waiters, so each one
                         // starts and blocks on the empty queue as soon as it is created.
                         g_queue = xQueueCreate(4, sizeof(uint32_t));
                         // Waits first but has the lowest priority, so it must be served last; h1
                         // and h2 share a priority, and h1 wins by having waited longer.
                         xTaskCreate(waiter, "low", 100, const_cast<char *>("low"), 3, nullptr);
                         xTaskCreate(waiter, "h1", 100, const_cast<char *>("h1"), 5, nullptr);
                         xTaskCreate(waiter, "h2", 100, const_cast<char *>("h2"), 5, nullptr);
                         for (uint32_t i = 1; i <= 3; ++i) {
                             xQueueSend(g_queue, &i, 0);
                         }
                     },
                     1000000, 2));
    // The numbers show which send each task got, and the order shows that each waiter ran before
    // the next send was made.
    const std::vector<std::string> expected = {"h1 got 1", "h2 got 2", "low got 3"};
    EXPECT_EQ(expected, g_trace);
}

// Frees one place every two ticks, which is 10000 us. The receive does not wait: an empty queue
// would show up as "took 0" in the trace.
void slow_consumer(void *) {
    for (;;) {
        vTaskDelay(2);
        uint32_t item = 0;
        xQueueReceive(g_queue, &item, 0);
        trace_at("took " + std::to_string(item));
    }
}

TEST_F(Queues, BlockedSenderGoesOnWhenRoomAppears) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         g_queue = xQueueCreate(1, sizeof(uint32_t));
                         // Its priority, 4, is above the body's 3, so it starts its first delay at
                         // time 0, before anything is sent.
                         xTaskCreate(slow_consumer, "consumer", 100, nullptr, 4, nullptr);
                         for (uint32_t i = 1; i <= 3; ++i) {
                             // The first send fills the only place at once. The second and third
                             // each block until the consumer takes an item, at 10000 and 20000 us.
                             EXPECT_EQ(1, xQueueSend(g_queue, &i, portMAX_DELAY));
                             trace_at("sent " + std::to_string(i));
                         }
                     },
                     1000000, 3));
    // At 10000 us "took 1" comes before "sent 2" because the consumer outranks the sender it has
    // just released and goes on until its next delay.
    const std::vector<std::string> expected = {"sent 1@0", "took 1@10000", "sent 2@10000",
                                               "took 2@20000", "sent 3@20000"};
    EXPECT_EQ(expected, g_trace);
}

// Interrupt events give to the queue from interrupt context.
struct IsrCall {
    // Holds the item to send for isr_send, and receives the item taken for isr_receive.
    uint32_t value;
    portBASE_TYPE woken;
    portBASE_TYPE result;
};
// Global because the events run later, from a bare context pointer; each scheduled event has its
// own slot, so results do not overwrite each other.
IsrCall g_isr[3];

// Sends the value of the slot passed as context and keeps the outcome there for the test to check
// after the run.
void isr_send(void *context) {
    IsrCall *call = static_cast<IsrCall *>(context);
    EXPECT_EQ(1, kernel_host_in_interrupt());
    // Cleared first, so that pdTRUE afterwards can only come from this call.
    call->woken = pdFALSE;
    call->result = xQueueSendFromISR(g_queue, &call->value, &call->woken);
    // Traced while still inside the interrupt, so this entry must come before that of the task it
    // wakes.
    trace_at("isr " + std::to_string(call->value));
}

void isr_waiter(void *) {
    for (;;) {
        uint32_t item = 0;
        xQueueReceive(g_queue, &item, portMAX_DELAY);
        trace_at("task got " + std::to_string(item));
    }
}

TEST_F(Queues, SendFromInterruptWakesTheWaiterAsTheInterruptReturns) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         g_queue = xQueueCreate(1, sizeof(uint32_t));
                         xTaskCreate(isr_waiter, "waiter", 100, nullptr, 4, nullptr);
                         g_isr[0] = {11, 0, 0};
                         g_isr[1] = {22, 0, 0};
                         g_isr[2] = {33, 0, 0};
                         // Between the ticks at 10000 and 15000 us, so the wake-up cannot be the
                         // work of a tick.
                         kernel_host_schedule(12345, isr_send, &g_isr[0]);
                         // Two at once: the second finds the queue still full.
                         kernel_host_schedule(20000, isr_send, &g_isr[1]);
                         // Both events run before any task does. The waiter has been woken by 22
                         // but has not yet taken it, so the single place is still occupied and 33
                         // is refused.
                         kernel_host_schedule(20000, isr_send, &g_isr[2]);
                         // A busy task of lower priority: the waiter still runs at
                         // once after each interrupt.
                         while (kernel_host_now_us() < 30000) {
                             // Charged in steps of 1000 us: the event at 12345 falls inside the
                             // step from 12000 to 13000, and the waiter (4) must preempt the body
                             // (3) in the middle of it.
                             vTaskPreemptionPoint(1000);
                         }
                     },
                     1000000, 3));
    const std::vector<std::string> expected = {"isr 11@12345", "task got 11@12345", "isr 22@20000",
                                               "isr 33@20000", "task got 22@20000"};
    EXPECT_EQ(expected, g_trace);
    EXPECT_EQ(1, g_isr[0].result);
    EXPECT_EQ(pdTRUE, g_isr[0].woken);
    EXPECT_EQ(1, g_isr[1].result);
    EXPECT_EQ(pdTRUE, g_isr[1].woken);
    EXPECT_EQ(0, g_isr[2].result);
    // A refused send wakes nobody and leaves the flag as the handler set it.
    EXPECT_EQ(pdFALSE, g_isr[2].woken);
}

// The mirror of isr_send: takes one item into the slot, which frees a place for a blocked sender.
void isr_receive(void *context) {
    IsrCall *call = static_cast<IsrCall *>(context);
    call->woken = pdFALSE;
    call->result = xQueueReceiveFromISR(g_queue, &call->value, &call->woken);
}

// The first send fills the one-place queue without waiting. The second blocks until the interrupt
// takes the 5, so "sender through" marks the moment the task could really go on.
void blocked_sender(void *) {
    uint32_t item = 5;
    xQueueSend(g_queue, &item, 0);
    item = 6;
    xQueueSend(g_queue, &item, portMAX_DELAY);
    trace_at("sender through");
    for (;;) {
        vTaskDelay(1000);
    }
}

TEST_F(Queues, ReceiveFromInterruptWakesABlockedSenderThatRunsInItsTurn) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         g_queue = xQueueCreate(1, sizeof(uint32_t));
                         xTaskCreate(blocked_sender, "sender", 100, nullptr, 2, nullptr);
                         // The value starts at 0, so the 5 checked later must have come out of the
                         // queue.
                         g_isr[0] = {0, 0, 0};
                         kernel_host_schedule(7000, isr_receive, &g_isr[0]);
                         vTaskDelay(1);  // the sender fills the queue and blocks
                         // Keeps the body busy from 5000 to 10000 us, across the interrupt at
                         // 7000, so the sender becomes ready while a higher-priority task is
                         // running.
                         while (kernel_host_now_us() < 10000) {
                             vTaskPreemptionPoint(1000);
                         }
                         trace_at("busy done");
                         // Only this wait lets the sender run, still at 10000 us; the body comes
                         // back one tick later, at 15000.
                         vTaskDelay(1);
                         trace_at("body");
                     },
                     1000000, 3));
    EXPECT_EQ(1, g_isr[0].result);
    EXPECT_EQ(5u, g_isr[0].value);
    // The sender (2) is below the busy body (3): not a higher-priority wake, and it
    // runs only when the body waits.
    EXPECT_EQ(pdFALSE, g_isr[0].woken);
    const std::vector<std::string> expected = {"busy done@10000", "sender through@10000",
                                               "body@15000"};
    EXPECT_EQ(expected, g_trace);
}

// Taking a byte queue's bytes at once up to an end byte gives what one
// no-wait receive per byte would, wrapping around the storage, and a sender
// waiting for room gets each place that frees.
TEST_F(Queues, BytesUntilAnEndAreTakenAsOneReceiveEachWould) {
    // The bytes to queue, the most to take, and the bytes expected back, with the end byte
    // included when it is met.
    struct Case {
        const char *queued;
        unsigned max;
        const char *taken;
    };
    // The queue holds four bytes, so of "ab\ncd" only "ab\nc" goes in: taking up to the end byte
    // gives three and leaves one. "abcd" with a limit of 10 returns its four bytes without waiting
    // for more, and of two end bytes only the first is taken.
    const Case cases[] = {
        {"ab\ncd", 10, "ab\n"}, {"ab\ncd", 2, "ab"}, {"abcd", 10, "abcd"},
        {"", 10, ""},           {"\n\n", 10, "\n"},  {"abc", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queued);
        EXPECT_EQ(1, kernel_test_run(
                         [&c] {
                             xQueueHandle q = xQueueCreate(4, 1);
                             // Start part-way through the storage so the bytes wrap.
                             for (int i = 0; i < 3; ++i) {
                                 // Three bytes in and out leave the next place at the last of the
                                 // four, so from the second byte on the data lies at the start of
                                 // the storage.
                                 char x = 'x';
                                 xQueueSend(q, &x, 0);
                                 xQueueReceive(q, &x, 0);
                             }
                             const size_t n = strlen(c.queued);
                             for (size_t i = 0; i < n && i < 4; ++i) {
                                 xQueueSend(q, &c.queued[i], 0);
                             }
                             char out[16] = {};
                             const portUBASE_TYPE took =
                                 uxQueueReceiveBytesUntil(q, out, c.max, '\n');
                             // Compared by length and not as a C string, so the count returned is
                             // checked together with the bytes.
                             EXPECT_EQ(std::string(c.taken), std::string(out, took));
                             // The rest must still be queued: 4 - 3 = 1 for the first case, 4 - 2
                             // = 2 for the second.
                             EXPECT_EQ(std::min<size_t>(n, 4) - took, uxQueueMessagesWaiting(q));
                         },
                         1000000));
    }
    std::string got;
    EXPECT_EQ(1, kernel_test_run(
                     [&got] {
                         xQueueHandle q = xQueueCreate(2, 1);
                         // The task function is a lambda without captures, as a plain function
                         // pointer requires, so it reaches the queue through a static.
                         static xQueueHandle s_q;
                         s_q = q;
                         // A sender of higher priority with five bytes for a two-byte queue.
                         xTaskCreate(
                             [](void *) {
                                 // On creation it preempts the body, puts 1 and 2 and blocks with
                                 // 3 in hand, so the queue is full before the take begins.
                                 for (char c : std::string("12345")) {
                                     xQueueSend(s_q, &c, portMAX_DELAY);
                                 }
                                 vTaskDelay(portMAX_DELAY);
                             },
                             "sender", 200, nullptr, 6, nullptr);
                         char out[8] = {};
                         // There is no end byte among the digits, so the limit of five ends the
                         // take. Getting all five from a two-place queue needs the sender to run
                         // between one byte and the next.
                         const portUBASE_TYPE took = uxQueueReceiveBytesUntil(q, out, 5, '\n');
                         got.assign(out, took);
                         EXPECT_EQ(0u, uxQueueMessagesWaiting(q));
                     },
                     1000000));
    // Each byte taken let the sender put its next one before the next take.
    EXPECT_EQ("12345", got);
}

// Dropping a byte queue's bytes from an interrupt gives what one receive per
// byte would: as many as it holds up to the count, wrapping around the
// storage, the last one kept; a sender waiting for room is woken as the first
// receive would wake it.
TEST_F(Queues, BytesDroppedFromAnInterruptAreTakenAsOneReceiveEachWould) {
    // The bytes queued, how many to drop, how many really go, and the last byte dropped; '?'
    // stands for a last byte that was not written.
    struct Case {
        const char *queued;
        unsigned count;
        unsigned taken;
        char last;
    };
    // The third case asks for nine with three queued and gets three. The last two drop nothing,
    // once because the queue is empty and once because the count is zero, and must leave the
    // output byte alone.
    const Case cases[] = {
        {"abcd", 2, 2, 'b'}, {"abcd", 4, 4, 'd'}, {"abc", 9, 3, 'c'},
        {"", 3, 0, '?'},     {"ab", 0, 0, '?'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queued);
        EXPECT_EQ(1, kernel_test_run(
                         [&c] {
                             xQueueHandle q = xQueueCreate(4, 1);
                             // Start part-way through the storage so the bytes wrap.
                             for (int i = 0; i < 3; ++i) {
                                 // The same shift as in the test above: the first byte goes in the
                                 // last place and the others wrap.
                                 char x = 'x';
                                 xQueueSend(q, &x, 0);
                                 xQueueReceive(q, &x, 0);
                             }
                             const size_t n = strlen(c.queued);
                             for (size_t i = 0; i < n; ++i) {
                                 xQueueSend(q, &c.queued[i], 0);
                             }
                             char last = '?';
                             portBASE_TYPE woken = pdFALSE;
                             EXPECT_EQ(c.taken, uxQueueDropBytesFromISR(q, c.count, &last, &woken));
                             EXPECT_EQ(c.last, last);
                             // No sender is waiting on this queue, so freeing places wakes nobody.
                             EXPECT_EQ(pdFALSE, woken);
                             EXPECT_EQ(n - c.taken, uxQueueMessagesWaiting(q));
                             // Checks that the read position moved by just the dropped count:
                             // after dropping two of "abcd", the next receive must give 'c'.
                             if (n > c.taken) {
                                 char next = 0;
                                 xQueueReceive(q, &next, 0);
                                 EXPECT_EQ(c.queued[c.taken], next);
                             }
                         },
                         1000000));
    }
    // Statics, because both the sender and the event callback are lambdas without captures. They
    // keep their values after the run, so the string is cleared before use.
    static xQueueHandle s_q;
    static std::string s_got;
    static portBASE_TYPE s_woken;
    static portUBASE_TYPE s_taken;
    s_got.clear();
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         s_q = xQueueCreate(2, 1);
                         // A sender of higher priority with four bytes for a two-byte queue.
                         xTaskCreate(
                             [](void *) {
                                 for (char c : std::string("1234")) {
                                     xQueueSend(s_q, &c, portMAX_DELAY);
                                 }
                                 vTaskDelay(portMAX_DELAY);
                             },
                             "sender", 200, nullptr, 6, nullptr);
                         kernel_host_schedule(
                             5000,
                             [](void *) {
                                 char last = 0;
                                 s_woken = pdFALSE;
                                 // Asks for five with only 1 and 2 queued. The blocked sender
                                 // cannot refill the queue during the call, so two go and the last
                                 // one is 2.
                                 s_taken = uxQueueDropBytesFromISR(s_q, 5, &last, &s_woken);
                                 s_got.push_back(last);
                             },
                             nullptr);
                         // Sleeps past the event at 5000 us, leaving time for the sender to put 3
                         // and 4 before the loop below drains the queue.
                         vTaskDelay(10);
                         char c = 0;
                         while (xQueueReceive(s_q, &c, 0) == pdTRUE) {
                             s_got.push_back(c);
                         }
                     },
                     1000000));
    // Inside the interrupt the sender cannot run: the two queued bytes go, the
    // sender is woken and puts its last two as the interrupt returns.
    EXPECT_EQ(2u, s_taken);
    EXPECT_EQ(pdTRUE, s_woken);
    // The 2 was recorded by the interrupt, the 3 and 4 by the body afterwards; the 1 was dropped
    // without being reported.
    EXPECT_EQ("234", s_got);
}

// Putting bytes at once gives what one no-wait send per byte would: as many as
// fit, wrapping around the storage, and a receiver waiting for an item gets
// each one as it goes in.
TEST_F(Queues, BytesArePutAsOneSendEachWould) {
    // The bytes offered, how many places are filled beforehand, and how many bytes should fit in
    // the rest of the four.
    struct Case {
        const char *bytes;
        int alreadyQueued;
        unsigned put;
    };
    const Case cases[] = {{"abc", 0, 3}, {"abcdef", 0, 4}, {"abc", 2, 2}, {"", 0, 0}, {"ab", 4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(1, kernel_test_run(
                         [&c] {
                             xQueueHandle q = xQueueCreate(4, 1);
                             for (int i = 0; i < 3; ++i) {  // wrap
                                 char x = 'x';
                                 xQueueSend(q, &x, 0);
                                 xQueueReceive(q, &x, 0);
                             }
                             for (int i = 0; i < c.alreadyQueued; ++i) {
                                 // Digits for the earlier bytes and letters for the new ones, so a
                                 // byte overwritten or out of order can be told apart in the
                                 // result.
                                 char x = '0' + char(i);
                                 xQueueSend(q, &x, 0);
                             }
                             EXPECT_EQ(c.put, uxQueueSendBytes(q, c.bytes, strlen(c.bytes)));
                             std::string out;
                             char x;
                             while (xQueueReceive(q, &x, 0) == pdTRUE) {
                                 out += x;
                             }
                             // The earlier bytes come first, then the part that fitted: for "abc"
                             // with two already queued, "01" and "ab" give "01ab".
                             EXPECT_EQ(std::string("0123").substr(0, c.alreadyQueued) +
                                           std::string(c.bytes, c.put),
                                       out);
                         },
                         1000000));
    }
    std::string got;
    EXPECT_EQ(1, kernel_test_run(
                     [&got] {
                         // The receiver captures nothing, so the queue and a pointer to the test's
                         // string are passed to it through statics, set before the task is
                         // created.
                         static xQueueHandle s_q;
                         static std::string *s_got;
                         s_q = xQueueCreate(2, 1);
                         s_got = &got;
                         // A receiver of higher priority waiting for each byte.
                         xTaskCreate(
                             [](void *) {
                                 for (;;) {
                                     char c;
                                     xQueueReceive(s_q, &c, portMAX_DELAY);
                                     *s_got += c;
                                 }
                             },
                             "receiver", 200, nullptr, 6, nullptr);
                         // The receiver preempts the body after each byte and empties the queue,
                         // so all five are accepted although only two would fit without it.
                         EXPECT_EQ(5u, uxQueueSendBytes(s_q, "12345", 5));
                         EXPECT_EQ(0u, uxQueueMessagesWaiting(s_q));
                     },
                     1000000));
    // Each byte went straight to the waiting receiver, so the two places sufficed.
    EXPECT_EQ("12345", got);
}

}  // namespace

namespace {

// One task-only call made inside an interrupt handler: what it returned (as a
// number) and what the kernel said it refused.
struct RefusedCase {
    // Must match the name the kernel reports for the refused call, since the test compares the two
    // as strings.
    const char *call;
    long (*make)(void);
    // What the wrapper returns when the call is refused. For calls without a result the wrapper
    // returns 0 in any case, and the refusal shows only in the count and the name.
    long refusedResult;
};

void *g_taskBlock;  // the task's, which a refused free or realloc must leave
char g_listText[8];

// The test leaves two of the four places free, so a send that was let through would succeed and
// return 1; a full queue cannot pass for a refusal.
long refuse_send() {
    uint32_t item = 9;
    return xQueueSend(g_queue, &item, 0);
}
// Two items are waiting, so an accepted receive would return 1 and also lower the count checked at
// the end.
long refuse_receive() {
    uint32_t item = 0;
    return xQueueReceive(g_queue, &item, 0);
}
// The refused value 0 differs from the true count of 2, which the FromISR variant does return in
// the same handler.
long refuse_waiting() {
    return long(uxQueueMessagesWaiting(g_queue));
}
long refuse_send_bytes() {
    return long(uxQueueSendBytes(g_queue, "ab", 2));
}
long refuse_receive_bytes() {
    char bytes[4];
    return long(uxQueueReceiveBytesUntil(g_queue, bytes, sizeof bytes, '\n'));
}
long refuse_create_queue() {
    return xQueueCreate(1, 4) == nullptr ? 0 : 1;
}
// An accepted call would give pdPASS; the refusal looks to the caller like a lack of memory.
long refuse_create_task() {
    return xTaskCreate([](void *) {}, "late", 100, nullptr, 1, nullptr);
}
long refuse_delay() {
    vTaskDelay(10);
    return 0;
}
long refuse_delay_until() {
    // Reading the tick count here must not be refused itself: this wrapper may add only one to the
    // count.
    portTickType previous = xTaskGetTickCount();
    vTaskDelayUntil(&previous, 10);
    return 0;
}
long refuse_yield() {
    taskYIELD();
    return 0;
}
long refuse_list() {
    // Marks the buffer, so the expected 0 proves that the refused call wrote an empty string
    // instead of leaving the text as it was.
    g_listText[0] = 'x';
    vTaskList(g_listText);
    return g_listText[0];
}
long refuse_malloc() {
    return pvPortMalloc(16) == nullptr ? 0 : 1;
}
// Works on a block the task owns. A refusal must neither move nor release it, because the task
// frees it itself later.
long refuse_realloc() {
    return pvPortRealloc(g_taskBlock, 64) == nullptr ? 0 : 1;
}
long refuse_free() {
    vPortFree(g_taskBlock);
    return 0;
}

// The order matters: the handler goes through the rows from the top and row i must bring the
// refusal count to i + 1. Each wrapper may therefore make exactly one refused call.
const RefusedCase kRefused[] = {
    {"xQueueSend", refuse_send, pdFALSE},
    {"xQueueReceive", refuse_receive, pdFALSE},
    {"uxQueueMessagesWaiting", refuse_waiting, 0},
    {"uxQueueSendBytes", refuse_send_bytes, 0},
    {"uxQueueReceiveBytesUntil", refuse_receive_bytes, 0},
    {"xQueueCreate", refuse_create_queue, 0},
    {"xTaskCreate", refuse_create_task, errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY},
    {"vTaskDelay", refuse_delay, 0},
    {"vTaskDelayUntil", refuse_delay_until, 0},
    {"taskYIELD", refuse_yield, 0},
    {"vTaskList", refuse_list, 0},
    {"pvPortMalloc", refuse_malloc, 0},
    {"pvPortRealloc", refuse_realloc, 0},
    {"vPortFree", refuse_free, 0},
};
// Taken from the table, so a new row also enlarges the array of results and the expected total.
constexpr size_t kRefusedCases = sizeof kRefused / sizeof kRefused[0];

// A copy of the kernel's report right after one call, needed because the next refusal replaces the
// name and raises the count.
struct RefusedSeen {
    long result;
    uint32_t refused;
    const char *name;
};
RefusedSeen g_refusedSeen[kRefusedCases];
uint32_t g_waitingFromIsr;
// The free bytes measured by the task before and after the interrupt; equal values mean that no
// refused call allocated or released anything.
size_t g_freeBefore, g_freeAfter;
portUBASE_TYPE g_countAfter;

void isr_refused_calls(void *) {
    // Comes before the refused calls and must not be counted, since the first row expects a count
    // of 1.
    g_waitingFromIsr = uint32_t(uxQueueMessagesWaitingFromISR(g_queue));
    for (size_t i = 0; i < kRefusedCases; i++) {
        g_refusedSeen[i].result = kRefused[i].make();
        g_refusedSeen[i].refused = kernel_host_refused_calls();
        g_refusedSeen[i].name = kernel_host_last_refused_call();
    }
}

}  // namespace

// Inside an interrupt handler only the interrupt-safe calls work: every
// task-only call is refused (its failure value, the kernel's state untouched)
// and reported, one count and the call's name each; the interrupt-safe count
// gives the queue's items.
TEST_F(Queues, TaskOnlyCallsInsideAnInterruptAreRefusedAndReported) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         // Four places with two items: there is both something to receive and room
                         // to send, so neither an empty nor a full queue can explain a failure.
                         g_queue = xQueueCreate(4, sizeof(uint32_t));
                         uint32_t item = 1;
                         xQueueSend(g_queue, &item, 0);
                         xQueueSend(g_queue, &item, 0);
                         // Allocated before the free bytes are measured, so that the block belongs
                         // to both readings.
                         g_taskBlock = pvPortMalloc(32);
                         g_freeBefore = xPortGetFreeHeapSize();
                         kernel_host_schedule(7000, isr_refused_calls, nullptr);
                         // Four ticks, until 20000 us, put the interrupt at 7000 well inside the
                         // wait; everything after this line sees the state it left.
                         vTaskDelay(4);
                         g_freeAfter = xPortGetFreeHeapSize();
                         g_countAfter = uxQueueMessagesWaiting(g_queue);
                         // The real free, made from the task, for the block that the interrupt's
                         // realloc and free had to leave alone.
                         vPortFree(g_taskBlock);
                     },
                     1000000, 3));
    EXPECT_EQ(2u, g_waitingFromIsr);
    for (size_t i = 0; i < kRefusedCases; i++) {
        SCOPED_TRACE(kRefused[i].call);
        EXPECT_EQ(kRefused[i].refusedResult, g_refusedSeen[i].result);
        EXPECT_EQ(i + 1, g_refusedSeen[i].refused);
        ASSERT_NE(nullptr, g_refusedSeen[i].name);
        EXPECT_STREQ(kRefused[i].call, g_refusedSeen[i].name);
    }
    EXPECT_EQ(g_freeBefore, g_freeAfter);
    EXPECT_EQ(2u, g_countAfter);
    // The total is still one per row after the run, so the task's own calls to the same functions
    // were not counted as refusals.
    EXPECT_EQ(kRefusedCases, kernel_host_refused_calls());
}
