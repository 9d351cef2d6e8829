// The OBD-II task: asks the configured PIDs in turn, as fast as the replies
// allow, and keeps the last value of each for the logger's OBD-II channels.
// It idles while OBD-II is off and picks up changes of the configuration
// without a restart.
#include "OBD2.h"

#include "CAN.h"

#include "kernel.h"
#include "printk.h"
#include "taskUtil.h"

#define OBD2_IDLE_MS 2000
#define OBD2_PID_INTERVAL_MS 20

void OBD2_poll_pids(OBD2Config *config) {
    for (int index = 0; index < config->enabledPids && index < OBD2_CHANNELS; index++) {
        const uint8_t pid = (uint8_t)(config->pids[index].pid & 0xFF);
        int value = 0;
        if (OBD2_request_PID(pid, &value, OBD2_REQUEST_TIMEOUT_MS)) {
            OBD2_set_current_PID_value(index, value);
            if (get_log_level() >= TRACE) {
                OBD2_log_reading(TRACE, pid, value);
            }
        } else {
            printk_int_msg(WARNING, "OBD2: PID read fail: ", pid);
        }
        delayMs(OBD2_PID_INTERVAL_MS);
    }
}

void OBD2Task(void *params) {
    (void)params;
    printk(INFO, "Start OBD2 task\r\n");
    OBD2Config *config = getObd2Config();
    int said = 0;
    for (;;) {
        if (config->enabled == 0 || config->enabledPids == 0) {
            delayMs(OBD2_IDLE_MS);
            continue;
        }
        // A controller that did not start reads every frame as received: the
        // replies' wait would never block. The task idles, saying so once.
        if (!CAN_ready()) {
            if (!said) {
                printk(WARNING, "OBD2: the CAN controller did not start: no PID asked\r\n");
                said = 1;
            }
            delayMs(OBD2_IDLE_MS);
            continue;
        }
        said = 0;
        OBD2_poll_pids(config);
    }
}

void startOBD2Task(int priority) {
    xTaskCreate(OBD2Task, "OBD2Task", OBD2_TASK_STACK_WORDS, NULL, (portUBASE_TYPE)priority, NULL);
}
