// The task list text: line end first, then ready tasks from the highest
// priority down, then the blocked and the deleted ones, with their numbers.
#include <gtest/gtest.h>

#include <regex>

#include "kernel_tests.h"

namespace {

void waits_forever(void *) {
    xQueueHandle q = xQueueCreate(1, 0);
    xQueueReceive(q, nullptr, portMAX_DELAY);
}

void delays(void *param) {
    for (;;) {
        vTaskDelay(portTickType(reinterpret_cast<uintptr_t>(param)));
    }
}

void spins(void *) {
    for (;;) {
        vTaskPreemptionPoint(100);
    }
}

void ends(void *) {}

__attribute__((noinline)) void use_stack() {
    volatile char deep[8000];
    for (size_t i = 0; i < sizeof deep; ++i) {
        deep[i] = char(i | 1);
    }
}

// The list with the stack column replaced by "#", after checking that it is a
// plain number no greater than the stack words.
std::string without_stack_column(const char *list, const std::vector<unsigned> &stackWords) {
    std::string text(list);
    std::regex line("([RBDS])\\t(\\d+)\\t(\\d+)\\t(\\d+)\\t([^\\r\\n]*)\\r\\n");
    std::string out = "";
    EXPECT_EQ(0u, text.find("\r\n"));
    size_t pos = 2;
    std::smatch m;
    size_t index = 0;
    while (pos < text.size()) {
        std::string rest = text.substr(pos);
        if (!std::regex_search(rest, m, line) || m.position(0) != 0) {
            ADD_FAILURE() << "bad line at " << rest;
            break;
        }
        unsigned number = unsigned(std::stoul(m[4]));
        EXPECT_LE(std::stoul(m[3]), stackWords.at(number - 1)) << m[5];
        out += m[1].str() + " " + m[2].str() + " # " + m[4].str() + " " + m[5].str() + "\n";
        pos += m.length(0);
        ++index;
    }
    return out;
}

TEST(TaskList, ListsReadyByPriorityThenBlockedThenDeleted) {
    std::string listed;
    EXPECT_EQ(
        1, kernel_test_run(
               [&] {
                   xTaskCreate(waits_forever, "waiter", 100, nullptr, 7, nullptr);
                   xTaskCreate(delays, "delay9", 120, reinterpret_cast<void *>(9), 8, nullptr);
                   xTaskCreate(spins, "spinA", 80, nullptr, 2, nullptr);
                   xTaskCreate(delays, "delay3", 60, reinterpret_cast<void *>(3), 6, nullptr);
                   xTaskCreate(spins, "spinB", 90, nullptr, 4, nullptr);
                   xTaskCreate(ends, "ender", 70, nullptr, 9, nullptr);
                   xTaskCreate(spins, "name-longer-than-fifteen", 50, nullptr, 2, nullptr);
                   char list[1024];
                   vTaskList(list);
                   listed = without_stack_column(list, {1000, 100, 100, 120, 80, 60, 90, 70, 50});
               },
               1000000, 5));
    // The idle task took number 2 when the scheduler started; names keep 15
    // characters; the delayed come in order of waking, then those waiting without
    // a time-out.
    EXPECT_EQ(
        "R 5 # 1 test\n"
        "R 4 # 7 spinB\n"
        "R 2 # 5 spinA\n"
        "R 2 # 9 name-longer-tha\n"
        "R 0 # 2 IDLE\n"
        "B 6 # 6 delay3\n"
        "B 8 # 4 delay9\n"
        "B 7 # 3 waiter\n"
        "D 9 # 8 ender\n",
        listed);
}

TEST(TaskList, FreeStackFallsAsATaskUsesMoreOfIt) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         uint32_t before = 0;
                         // Use 8000 more host bytes of stack (500 target words at 16
                         // host bytes a word) and look again.
                         char list[1024];
                         vTaskList(list);
                         std::smatch m;
                         std::string text(list);
                         std::regex self("R\\t5\\t(\\d+)\\t1\\ttest");
                         ASSERT_TRUE(std::regex_search(text, m, self));
                         before = unsigned(std::stoul(m[1]));
                         use_stack();
                         vTaskList(list);
                         text = list;
                         ASSERT_TRUE(std::regex_search(text, m, self));
                         uint32_t after = unsigned(std::stoul(m[1]));
                         EXPECT_LT(after, before);
                         EXPECT_LE(before - after, 8000u / 16u + 64u);
                         EXPECT_GE(before - after, 8000u / 16u - 64u);
                     },
                     1000000, 5));
}

}  // namespace
