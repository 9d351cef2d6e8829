// The processor: start-up result, the SPI bus lock, the reset that ends the run,
// the serial number.
#include <gtest/gtest.h>

#include <string>

#include "board_run.h"
#include "cpu.h"
#include "kernel.h"
#include "kernel_host.h"

namespace {

int g_initResult = 0;
int g_firstTake = -1, g_secondTake = -1, g_afterReset = 0;

void resetter(void *) {
    g_firstTake = xQueueReceive(spiLock, nullptr, 0);
    g_secondTake = xQueueReceive(spiLock, nullptr, 0);
    xQueueSend(spiLock, nullptr, 0);
    vTaskDelay(10);
    cpu_reset(0);
    g_afterReset = 1;
}

void cpu_entry(void) {
    g_initResult = cpu_init();
    xTaskCreate(resetter, "resetter", 200, nullptr, 3, nullptr);
    vTaskStartScheduler();
}

TEST(Cpu, InitCreatesGivenSpiLockAndResetEndsTheRun) {
    spiLock = nullptr;
    BoardRun run = board_run(cpu_entry, 10 * kSecondUs);
    EXPECT_EQ(1, g_initResult);
    EXPECT_EQ(pdTRUE, g_firstTake) << "the lock is given once at creation";
    EXPECT_EQ(pdFALSE, g_secondTake);
    EXPECT_EQ(KERNEL_STOP_RESET, run.reason);
    EXPECT_EQ(0, g_afterReset) << "cpu_reset does not return";
    EXPECT_LT(run.endUs, kSecondUs);
}

// Two tasks on the bus: the second waits in lock_spi until the first gives the
// lock back, however long it holds it.
std::string g_order;

void holder(void *) {
    lock_spi();
    g_order += "A";
    vTaskDelay(20);
    g_order += "a";
    unlock_spi();
    vTaskDelay(5);
    kernel_host_stop(KERNEL_STOP_REQUESTED);
}

void waiter(void *) {
    vTaskDelay(2);
    lock_spi();
    g_order += "B";
    unlock_spi();
    for (;;) {
        vTaskDelay(1000);
    }
}

void lock_entry(void) {
    cpu_init();
    xTaskCreate(holder, "holder", 200, nullptr, 3, nullptr);
    xTaskCreate(waiter, "waiter", 200, nullptr, 4, nullptr);
    vTaskStartScheduler();
}

TEST(Cpu, SpiLockMakesASecondTaskWaitForTheFirst) {
    g_order.clear();
    board_run(lock_entry, 10 * kSecondUs);
    EXPECT_EQ("AaB", g_order);
}

TEST(Cpu, SerialNumberIsEmpty) {
    EXPECT_STREQ("", cpu_get_serialnumber());
}

}  // namespace
