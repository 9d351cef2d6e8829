// The processor: start-up result, the SPI bus lock, the reset that ends the run,
// the serial number.
#include <gtest/gtest.h>

#include "board_run.h"
#include "cpu.h"
#include "kernel.h"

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

TEST(Cpu, SerialNumberIsEmpty) {
    EXPECT_STREQ("", cpu_get_serialnumber());
}

}  // namespace
