#include "main.h"

#include "ADC.h"
#include "CAN.h"
#include "GPIO.h"
#include "LED.h"
#include "OBD2.h"
#include "PWM.h"
#include "configStore.h"
#include "connectivityTask.h"
#include "cpu.h"
#include "fileWriter.h"
#include "gps.h"
#include "imu.h"
#include "kernel.h"
#include "lap_stats.h"
#include "loggerConfig.h"
#include "loggerTaskEx.h"
#include "luaScript.h"
#include "luaTask.h"
#include "memory.h"
#include "messaging.h"
#include "printk.h"
#include "sdcard.h"
#include "serial.h"
#include "serial_ports.h"
#include "timer.h"
#include "tracks.h"
#include "usart.h"
#include "usb_comm.h"
#include "watchdog.h"

const struct app_info_block info_block __attribute__((used)) = {
    APP_INFO_MAGIC_NUMBER, 0, 0, 0, APP_INFO_CRC_PLACEHOLDER,
};

// Iterations of an empty counting loop between two LED changes of the fatal
// indication, and the pause after two flashes.
#define FATAL_FLASH_LOOPS 1000000u
#define FATAL_PAUSE_LOOPS 5000000u
// The busy-wait lets the kernel run its interrupts every this many iterations,
// each charged as the time the processor would spend on them.
#define FATAL_LOOPS_PER_POINT 10000u
#define FATAL_US_PER_POINT 800u

static void busyWait(uint32_t loops) {
    for (uint32_t i = 0; i < loops; ++i) {
        // The empty loop body must stay in the program.
        __asm__ volatile("" ::: "memory");
        if (i % FATAL_LOOPS_PER_POINT == 0) {
            vTaskPreemptionPoint(FATAL_US_PER_POINT);
        }
    }
}

static void fatalError(void) {
    for (;;) {
        for (int flash = 0; flash < 2; ++flash) {
            LED_enable(1);
            LED_enable(2);
            busyWait(FATAL_FLASH_LOOPS);
            LED_disable(1);
            LED_disable(2);
            busyWait(FATAL_FLASH_LOOPS);
        }
        busyWait(FATAL_PAUSE_LOOPS);
    }
}

void InitLoggerHardware(void) {
    usart_init();
    init_serial();
    LED_init();
    LoggerConfig *config = getWorkingLoggerConfig();
    imu_init(config->ImuConfigs);
    ADC_init(config->ADCConfigs);
    PWM_init(config->PWMClockFrequency, config->PWMConfigs);
    GPIO_init(config->GPIOConfigs);
    InitFSHardware();
    timer_init(config->TimerConfigs);
    CAN_init(&config->CanConfig);
}

// A store write that a reset or power cut interrupted is finished (or, cut
// before its commit, forgotten) before any store is read.
static void recoverInterruptedFlashWrite(void) {
    MemoryJournalRecovery recovery;
    const int found = memory_recover_journal(&recovery);
    if (found == MEMORY_JOURNAL_EMPTY) {
        return;
    }
    // The region's address in hexadecimal, as the flash map gives it.
    char address[9];
    for (int i = 0; i < 8; i++) {
        address[i] = "0123456789abcdef"[(recovery.address >> (28 - 4 * i)) & 0xFu];
    }
    address[8] = '\0';
    if (found == MEMORY_JOURNAL_FINISHED) {
        printk_str_msg(INFO, "flash: finished the interrupted write at 0x", address);
    } else if (found == MEMORY_JOURNAL_DISCARDED) {
        printk(INFO, "flash: a write cut before its end left its record as it was\r\n");
    } else {
        printk_str_msg(ERR, "flash: could not finish the interrupted write at 0x", address);
    }
}

void setupTask(void *params) {
    (void)params;
    recoverInterruptedFlashWrite();
    initialize_tracks();
    initialize_logger_config();
    initialize_script();
    InitLoggerHardware();
    initMessaging();

    startGPIOTasks(GPIO_TASK_PRIORITY, toggleLogging);
    startUSBCommTask(USB_COMM_TASK_PRIORITY);
    startLuaTask(LUA_TASK_PRIORITY);
    startFileWriterTask(FILE_WRITER_TASK_PRIORITY);
    startConnectivityTask(CONNECTIVITY_TASK_PRIORITY);
    static const GpsConsumer lapStats = {lapStats_init, lapstats_processUpdate};
    startGPSTask(GPS_TASK_PRIORITY, &lapStats);
    startOBD2Task(OBD2_TASK_PRIORITY);
    startLoggerTaskEx(LOGGER_TASK_PRIORITY);
}

void firmware_main(void) {
    // Keeps the information block in the image.
    const volatile struct app_info_block *keep = &info_block;
    (void)keep;

    cpu_init();
    watchdog_init(WATCHDOG_TIMEOUT_MS);
    setupTask(NULL);
    vTaskStartScheduler();
    fatalError();
}
