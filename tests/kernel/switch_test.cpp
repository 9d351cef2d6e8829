// The task switch keeps each task's own registers and floating-point control
// state. CTest runs this suite (and the whole kernel suite) twice: with the
// kernel's own switch routine and with TWP_KERNEL_SWITCH=ucontext.
#include <fenv.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "kernel_tests.h"

namespace {

class Switch : public ::testing::Test {
protected:
    void SetUp() override { g_trace.clear(); }
};

TEST_F(Switch, TheRoutineIsTheOneTheEnvironmentAsks) {
    EXPECT_EQ(1, kernel_test_run([] {}, 1000));
#if defined(__x86_64__)
    const char *forced = getenv("TWP_KERNEL_SWITCH");
    const char *expected = forced && strcmp(forced, "ucontext") == 0 ? "ucontext" : "own";
#else
    const char *expected = "ucontext";
#endif
    EXPECT_STREQ(expected, kernel_host_switch_routine());
}

xQueueHandle g_toOther = nullptr;
xQueueHandle g_toBody = nullptr;

// The rounding mode as both units hold it: x87 control word (fegetround) and,
// on x86-64, the SSE control and status register (bits 13-14).
int rounding_mode() {
#if defined(__x86_64__)
    uint32_t mxcsr;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    const int sse = int(mxcsr & 0x6000u) >> 3;  // FE_* values are the x87 bits 10-11
    return sse == fegetround() ? sse : -1;
#else
    return fegetround();
#endif
}

void rounding_upward_task(void *) {
    fesetround(FE_UPWARD);
    for (;;) {
        uint32_t v;
        xQueueReceive(g_toOther, &v, portMAX_DELAY);
        v = rounding_mode() == FE_UPWARD ? 1u : 0u;
        xQueueSend(g_toBody, &v, portMAX_DELAY);
    }
}

TEST_F(Switch, EachTaskKeepsItsOwnRoundingMode) {
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         g_toOther = xQueueCreate(1, sizeof(uint32_t));
                         g_toBody = xQueueCreate(1, sizeof(uint32_t));
                         fesetround(FE_DOWNWARD);
                         ASSERT_EQ(FE_DOWNWARD, rounding_mode());
                         xTaskCreate(rounding_upward_task, "up", 200, nullptr, 6, nullptr);
                         for (int i = 0; i < 3; ++i) {
                             uint32_t v = 0;
                             xQueueSend(g_toOther, &v, portMAX_DELAY);
                             xQueueReceive(g_toBody, &v, portMAX_DELAY);
                             EXPECT_EQ(1u, v) << "the other task lost its mode";
                             EXPECT_EQ(FE_DOWNWARD, rounding_mode());
                         }
                         fesetround(FE_TONEAREST);
                     },
                     1000000));
}

// Many live values across blocking calls: the compiler keeps them in the
// callee-saved registers, which the switch must hand back untouched.
uint64_t g_sums[2];

struct Mix {
    uint64_t a, b, c, d, e, f;
    explicit Mix(int me) : a(1 + uint64_t(me)), b(3), c(5), d(7), e(11), f(13) {}
    void step() {
        a = a * 31 + b;
        b ^= c << 1;
        c += d * 3;
        d = d * 7 + e;
        e ^= f >> 1;
        f += a;
    }
    uint64_t sum() const { return a + b + c + d + e + f; }
};

void mixer(void *which) {
    const int me = int(reinterpret_cast<intptr_t>(which));
    Mix m(me);  // a local the compiler keeps in registers across the calls
    for (int i = 0; i < 500; ++i) {
        m.step();
        if (i % 3 == me) {
            taskYIELD();
        } else {
            vTaskDelay(1);
        }
    }
    g_sums[me] = m.sum();
    trace(me ? "one" : "zero");
    for (;;) {
        vTaskDelay(1000);
    }
}

uint64_t mixed_alone(int me) {
    Mix m(me);
    for (int i = 0; i < 500; ++i) {
        m.step();
    }
    return m.sum();
}

TEST_F(Switch, RegistersSurviveManySwitches) {
    g_sums[0] = g_sums[1] = 0;
    EXPECT_EQ(1, kernel_test_run(
                     [] {
                         xTaskCreate(mixer, "zero", 200, reinterpret_cast<void *>(0), 3, nullptr);
                         xTaskCreate(mixer, "one", 200, reinterpret_cast<void *>(1), 3, nullptr);
                         vTaskDelay(1000);
                     },
                     10000000, 2));
    EXPECT_EQ(mixed_alone(0), g_sums[0]);
    EXPECT_EQ(mixed_alone(1), g_sums[1]);
    EXPECT_EQ(2u, g_trace.size());
}

}  // namespace
