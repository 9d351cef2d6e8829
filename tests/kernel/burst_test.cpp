// An event that hands a run of items over, each at its own unit time
// (kernel_host_advance_in_event): time moves on inside the event only while
// nothing else would have happened before the next item.
#include <gtest/gtest.h>

#include "kernel_tests.h"

namespace {

class Burst : public ::testing::Test {
  protected:
    void SetUp() override { g_trace.clear(); }
};

// Items due every 100 us from the first; the burst hands over as many as the
// kernel lets it and schedules an event for the next one.
struct Stream {
    uint64_t firstUs = 0;
    int count = 0;
    int next = 0;
    int events = 0;
    std::vector<uint64_t> at;  // the unit time each item was handed over
    xQueueHandle to = nullptr;
};
Stream g_stream;

uint64_t item_us(int i) {
    return g_stream.firstUs + uint64_t(i) * 100u;
}

void stream_event(void *) {
    g_stream.events++;
    while (g_stream.next < g_stream.count) {
        g_stream.at.push_back(kernel_host_now_us());
        if (g_stream.to) {
            portBASE_TYPE woken = pdFALSE;
            uint8_t item = uint8_t(g_stream.next);
            xQueueSendFromISR(g_stream.to, &item, &woken);
        }
        g_stream.next++;
        if (g_stream.next == g_stream.count) {
            return;
        }
        if (!kernel_host_advance_in_event(item_us(g_stream.next))) {
            kernel_host_schedule(item_us(g_stream.next), stream_event, nullptr);
            return;
        }
    }
}

void start_stream(uint64_t firstUs, int count, xQueueHandle to) {
    g_stream = Stream();
    g_stream.firstUs = firstUs;
    g_stream.count = count;
    g_stream.to = to;
    kernel_host_schedule(firstUs, stream_event, nullptr);
}

void expect_every_item_on_time() {
    ASSERT_EQ(size_t(g_stream.count), g_stream.at.size());
    for (int i = 0; i < g_stream.count; ++i) {
        EXPECT_EQ(item_us(i), g_stream.at[i]) << "item " << i;
    }
}

TEST_F(Burst, ItemsBetweenTicksGoInOneEventEachAtItsTime) {
    // 1000..3900 us: no tick (5000 us) in between, nobody waiting.
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         start_stream(1000, 30, nullptr);
                         vTaskDelay(1);
                         EXPECT_EQ(5000u, kernel_host_now_us());
                     },
                     1000000));
    expect_every_item_on_time();
    EXPECT_EQ(1, g_stream.events);
}

TEST_F(Burst, TheTickAndOtherEventsComeFirst) {
    for (const int nesting : {0, 1}) {
        SCOPED_TRACE(nesting ? "events inside the burst" : "events of their own");
        g_trace.clear();
        kernel_host_set_nesting(nesting);
        EXPECT_EQ(1, kernel_test_run(
                         [] {
                             // 4500..7400 us: the tick at 5000 us, an event at 6000 us.
                             kernel_host_schedule(
                                 6000, [](void *) { trace_at("other"); }, nullptr);
                             g_testTickHook = [] {
                                 if (xTaskGetTickCount() == 0) {
                                     trace_at("tick");
                                 }
                             };
                             start_stream(4500, 30, nullptr);
                             vTaskDelay(3);
                         },
                         1000000));
        g_testTickHook = nullptr;
        kernel_host_set_nesting(1);
        expect_every_item_on_time();
        const std::vector<std::string> expected = {"other@6000"};
        EXPECT_EQ(expected, g_trace);
        // From 4500 and from 5000 (after the tick); without nesting also from 6000
        // (after other).
        EXPECT_EQ(nesting ? 2 : 3, g_stream.events);
    }
}

void reader(void *queue) {
    for (;;) {
        uint8_t item;
        xQueueReceive(static_cast<xQueueHandle>(queue), &item, portMAX_DELAY);
        trace_at("got" + std::to_string(item));
    }
}

TEST_F(Burst, AWokenTaskRunsAtTheTimeOfTheItemThatWokeIt) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         xQueueHandle q = xQueueCreate(10, 1);
                         xTaskCreate(reader, "reader", 200, q, 6, nullptr);
                         start_stream(1000, 3, q);
                         vTaskDelay(1);
                     },
                     1000000));
    expect_every_item_on_time();
    const std::vector<std::string> expected = {"got0@1000", "got1@1100", "got2@1200"};
    EXPECT_EQ(expected, g_trace);
    EXPECT_EQ(3, g_stream.events);
}

TEST_F(Burst, ARunningTaskKeepsTheTimeItWasCharged) {
    uint64_t after = 0;
    EXPECT_EQ(1, kernel_test_run(
                     [&] {
                         start_stream(1000, 20, nullptr);  // 1000..2900 us
                         vTaskPreemptionPoint(1500);       // 0..1500 us
                         after = kernel_host_now_us();
                         vTaskPreemptionPoint(2000);  // 1500..3500 us
                         EXPECT_EQ(3500u, kernel_host_now_us());
                     },
                     1000000));
    EXPECT_EQ(1500u, after);
    expect_every_item_on_time();
    EXPECT_EQ(2, g_stream.events);  // the first stops at the end of the first charge
}

TEST_F(Burst, OutsideAnEventTimeStays) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         EXPECT_EQ(0, kernel_host_advance_in_event(100));
                         EXPECT_EQ(0u, kernel_host_now_us());
                     },
                     1000000));
}

// Two lines' bursts, interleaved, with items of both at the same unit time now
// and then, one-off events scheduled inside the bursts at the time of an item of
// either line, a task woken by the items and a task charging time between them.
// With events running inside bursts the unit sees exactly what it sees with
// every event on its own, in fewer events.
struct Line {
    std::string name;
    uint64_t firstUs = 0;
    uint64_t periodUs = 0;
    int count = 0;
    int next = 0;
    int events = 0;
    xQueueHandle to = nullptr;
};
Line g_lines[2];

uint64_t line_item_us(const Line &l, int i) {
    return l.firstUs + uint64_t(i) * l.periodUs;
}

void one_off(void *context) {
    const intptr_t n = reinterpret_cast<intptr_t>(context);
    trace_at("once" + std::to_string(n));
    if (n % 2 == 0) {
        // A one-off of its own, at once, from inside whatever event runs this.
        kernel_host_schedule(
            kernel_host_now_us(), [](void *) { trace_at("again"); }, nullptr);
    }
}

void line_event(void *context) {
    Line &l = *static_cast<Line *>(context);
    Line &other = &l == &g_lines[0] ? g_lines[1] : g_lines[0];
    l.events++;
    for (;;) {
        const int i = l.next;
        trace_at(l.name + std::to_string(i));
        if (l.to && i % 4 == 0) {
            portBASE_TYPE woken = pdFALSE;
            uint8_t item = uint8_t(i);
            xQueueSendFromISR(l.to, &item, &woken);
        }
        if (i % 5 == 2 && other.next < other.count) {
            // At the time of the other line's next item, and of this line's.
            kernel_host_schedule(line_item_us(other, other.next), one_off,
                                 reinterpret_cast<void *>(intptr_t(i)));
            kernel_host_schedule(line_item_us(l, i + 1), one_off,
                                 reinterpret_cast<void *>(intptr_t(i + 1000)));
        }
        l.next++;
        if (l.next == l.count) {
            return;
        }
        if (!kernel_host_advance_in_event(line_item_us(l, l.next))) {
            kernel_host_schedule(line_item_us(l, l.next), line_event, &l);
            return;
        }
    }
}

void line_reader(void *queue) {
    for (;;) {
        uint8_t item;
        xQueueReceive(static_cast<xQueueHandle>(queue), &item, portMAX_DELAY);
        trace_at("got" + std::to_string(item));
    }
}

void busy(void *) {
    for (;;) {
        vTaskPreemptionPoint(730);
        trace_at("busy");
        vTaskDelay(1);
    }
}

TEST_F(Burst, EventsInsideInterleavedBurstsChangeNothingTheUnitSees) {
    std::vector<std::string> traces[2];
    int events[2] = {0, 0};
    for (const int nesting : {0, 1}) {
        g_trace.clear();
        kernel_host_set_nesting(nesting);
        EXPECT_EQ(1, kernel_test_run(
                         [] {
                             xQueueHandle q = xQueueCreate(8, 1);
                             xTaskCreate(line_reader, "reader", 200, q, 6, nullptr);
                             xTaskCreate(busy, "busy", 200, nullptr, 2, nullptr);
                             g_lines[0] = Line{"a", 1000, 87, 400, 0, 0, q};
                             g_lines[1] = Line{"b", 1000, 261, 130, 0, 0, nullptr};
                             kernel_host_schedule(1000, line_event, &g_lines[0]);
                             kernel_host_schedule(1000, line_event, &g_lines[1]);
                             vTaskDelay(10);
                         },
                         1000000));
        kernel_host_set_nesting(1);
        EXPECT_EQ(400, g_lines[0].next);
        EXPECT_EQ(130, g_lines[1].next);
        traces[nesting] = g_trace;
        events[nesting] = g_lines[0].events + g_lines[1].events;
    }
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_LT(events[1], events[0]);
}

}  // namespace
