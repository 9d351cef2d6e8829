// The log between tasks: a reader that is slow on its port while a task of
// higher priority keeps logging gets every text whole and in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "kernel_test.h"
#include "printk.h"
#include "serial.h"

namespace {

std::string g_received;

// Each byte takes 450 us of the port's time: one message takes longer to send than
// the writer takes to store the next, and the ring absorbs the difference.
void slow_put_c(char c) {
    g_received.push_back(c);
    vTaskPreemptionPoint(450);
}

volatile int g_writerDone;
int g_callsThatSentMore;

void writer_task(void *) {
    for (int i = 0; i < 200; ++i) {
        printk_int_msg(INFO, "sample ", i);
        vTaskDelay(1);
    }
    g_writerDone = 1;
    for (;;) {
        vTaskDelay(1000);
    }
}

TEST(LogBetweenTasks, SlowReaderGetsEveryTextWhole) {
    g_received.clear();
    g_writerDone = 0;
    set_log_level(INFO);
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         Serial port = {};
                         port.put_c = slow_put_c;
                         read_log_to_serial(&port, 0);  // empty the ring first
                         g_received.clear();
                         ASSERT_EQ(pdPASS, xTaskCreate(writer_task, "writer", 200, NULL, 6, NULL));
                         while (!g_writerDone) {
                             const size_t before = g_received.size();
                             const int held = read_log_to_serial(&port, 0);
                             // Texts stored while the reader ran went out in the same call.
                             if (g_received.size() - before > (size_t)held) {
                                 ++g_callsThatSentMore;
                             }
                             taskYIELD();
                         }
                         read_log_to_serial(&port, 0);
                     },
                     60ull * 1000 * 1000, 3));

    std::string expected;
    for (int i = 0; i < 200; ++i) {
        expected += "sample ";
        expected.push_back('\0');
        expected += std::to_string(i);
        expected.push_back('\0');
        expected += "\r\n";
        expected.push_back('\0');
    }
    EXPECT_EQ(g_received, expected);
    EXPECT_GT(g_callsThatSentMore, 0);
}

}  // namespace
