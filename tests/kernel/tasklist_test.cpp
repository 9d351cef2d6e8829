// The task list text: line end first, then ready tasks from the highest
// priority down, then the blocked and the deleted ones, with their numbers.
#include <gtest/gtest.h>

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

struct Line {
    std::string state, priority, stack, number, name;
};

// Splits the list into its lines and fields; a line of the wrong shape fails.
std::vector<Line> parse(const char *list) {
    std::string text(list);
    std::vector<Line> lines;
    EXPECT_EQ(0u, text.find("\r\n"));
    size_t pos = 2;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line " << text.substr(pos);
            break;
        }
        std::vector<std::string> fields;
        size_t from = pos;
        for (size_t tab; (tab = text.find('\t', from)) < end; from = tab + 1) {
            fields.push_back(text.substr(from, tab - from));
        }
        fields.push_back(text.substr(from, end - from));
        if (fields.size() != 5) {
            ADD_FAILURE() << "bad line " << text.substr(pos, end - pos);
            break;
        }
        for (int f = 1; f <= 3; ++f) {
            EXPECT_FALSE(fields[f].empty());
            EXPECT_EQ(std::string::npos, fields[f].find_first_not_of("0123456789")) << fields[f];
        }
        lines.push_back(Line{fields[0], fields[1], fields[2], fields[3], fields[4]});
        pos = end + 2;
    }
    return lines;
}

// The list with the stack column replaced by "#", after checking that it is no
// more than the task's stack words.
std::string without_stack_column(const char *list, const std::vector<unsigned> &stackWords) {
    std::string out;
    for (const Line &l : parse(list)) {
        EXPECT_LE(std::stoul(l.stack), stackWords.at(std::stoul(l.number) - 1)) << l.name;
        out += l.state + " " + l.priority + " # " + l.number + " " + l.name + "\n";
    }
    return out;
}

uint32_t free_words_of(const char *list, const std::string &name) {
    for (const Line &l : parse(list)) {
        if (l.name == name) {
            return uint32_t(std::stoul(l.stack));
        }
    }
    ADD_FAILURE() << name << " not listed";
    return 0;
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
                         // Use 8000 more host bytes of stack (500 target words at 16
                         // host bytes a word) and look again.
                         char list[1024];
                         vTaskList(list);
                         uint32_t before = free_words_of(list, "test");
                         use_stack();
                         vTaskList(list);
                         uint32_t after = free_words_of(list, "test");
                         EXPECT_LT(after, before);
                         EXPECT_LE(before - after, 8000u / 16u + 64u);
                         EXPECT_GE(before - after, 8000u / 16u - 64u);
                     },
                     1000000, 5));
}

}  // namespace
