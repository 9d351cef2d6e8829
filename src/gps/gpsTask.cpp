// The GPS task: one cycle of sentences after another, each completed cycle
// handed on to the consumer start-up gave it (the lap statistics).
#include "gps.h"
#include "kernel.h"
#include "loggerConfig.h"
#include "printk.h"
#include "sampleRate.h"
#include "serial_ports.h"

#define GPS_TASK_STACK_WORDS 200
#define GPS_NO_PORT_RETRY_TICKS 1000

static void GPSTask(void *parameters) {
    const GpsConsumer *consumer = static_cast<const GpsConsumer *>(parameters);
    Serial *serial = get_serial(SERIAL_GPS);
    const LoggerConfig *config = getWorkingLoggerConfig();
    const uint8_t targetSampleRate =
        static_cast<uint8_t>(decodeSampleRate(config->GPSConfigs.speed.sampleRate));

    if (consumer != NULL) {
        consumer->start();
    }

    if (serial == NULL) {
        // No device behind the GPS port: nothing to read, ever.
        printk(ERR, "GPS: no port\r\n");
        for (;;) {
            vTaskDelay(GPS_NO_PORT_RETRY_TICKS);
        }
    }

    for (;;) {
        if (GPS_init(targetSampleRate, serial) == GPS_STATUS_NOT_INIT) {
            printk(ERR, "GPS: Error provisioning\r\n");
        }
        for (;;) {
            const int result = GPS_processUpdate(serial);
            if (result != GPS_MSG_SUCCESS) {
                printk(WARNING, "GPS: timeout\r\n");
                break;
            }
            const GpsSnapshot snapshot = getGpsSnapshot();
            if (consumer != NULL) {
                consumer->cycle(&snapshot);
            }
        }
    }
}

void startGPSTask(int priority, const GpsConsumer *consumer) {
    xTaskCreate(GPSTask, "GPSTask", GPS_TASK_STACK_WORDS,
                const_cast<void *>(static_cast<const void *>(consumer)),
                static_cast<portUBASE_TYPE>(priority), NULL);
}
