// Bluetooth module provisioning.
//
// Design: every command is one exchange: clear the reply buffer, flush the
// receive side, pause 3 s so the module is idle, write the command (no line
// terminator), read one reply line waiting up to 3 s for each character, and
// compare its start with the expected reply. A probe rate succeeds when the
// module answers "AT" there and, unless that rate is already the target, also
// acknowledges the rate command and, at the new rate, the name command.
//
// Invariants: the port is left at the configured rate whatever happened; the
// pass code is never sent or logged.
#include "bluetooth.h"

#include <string.h>

#include "kernel.h"
#include "loggerConfig.h"
#include "printk.h"
#include "taskUtil.h"

#define BT_COMMAND_PAUSE_TICKS 600
#define BT_REPLY_WAIT_TICKS 600
#define BT_NAME_COMMAND_LENGTH (7 + BT_DEVICE_NAME_LENGTH)

static volatile int g_bluetooth_status = BT_STATUS_NOT_INIT;

static const unsigned int kProbeRates[] = {115200, 9600, 230400};

// Length of `text`, at most `limit` (the stored name need not be terminated
// within its field).
static size_t boundedLength(const char *text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n] != '\0') {
        n++;
    }
    return n;
}

static int sendBtCommandWaitResponse(DeviceConfig *config, const char *cmd, const char *expected,
                                     size_t wait) {
    Serial *serial = config->serial;
    config->buffer[0] = '\0';
    serial->flush();
    delayTicks(BT_COMMAND_PAUSE_TICKS);
    serial->put_s(cmd);
    serial->get_line_wait(config->buffer, (int)config->length, wait);
    printk_str_msg(DEBUG, "BT: cmd rsp: ", config->buffer);
    const int match = strncmp(config->buffer, expected, strlen(expected)) == 0;
    printk_str_msg(DEBUG, "BT: ", match ? "match" : "nomatch");
    return match;
}

static int sendCommand(DeviceConfig *config, const char *cmd) {
    printk_str_msg(DEBUG, "BT: cmd: ", cmd);
    return sendBtCommandWaitResponse(config, cmd, "OK", BT_REPLY_WAIT_TICKS);
}

static const char *baudCommand(unsigned int baud) {
    switch (baud) {
        case 115200:
            return "AT+BAUD8";
        case 230400:
            return "AT+BAUD9";
        case 9600:
            return "AT+BAUD4";
        default:
            return NULL;
    }
}

static int provisionAt(DeviceConfig *config, unsigned int probe, unsigned int target,
                       const char *name) {
    printk_int_msg(INFO, "BT: Probing baud ", (int)probe);
    config->serial->init(8, 0, 1, probe);
    if (!sendCommand(config, "AT")) {
        return 0;
    }
    if (probe == target) {
        return 1;
    }
    printk_int_msg(INFO, "BT: Configuring baud Rate", (int)target);
    const char *rateCmd = baudCommand(target);
    if (rateCmd == NULL) {
        printk_int_msg(ERR, "invalid BT baud", (int)target);
        rateCmd = "";
    }
    if (!sendCommand(config, rateCmd)) {
        return 0;
    }
    config->serial->init(8, 0, 1, target);
    char nameCmd[BT_NAME_COMMAND_LENGTH];
    const size_t nameLength = boundedLength(name, BT_DEVICE_NAME_LENGTH - 1);
    memcpy(nameCmd, "AT+NAME", 7);
    memcpy(nameCmd + 7, name, nameLength);
    nameCmd[7 + nameLength] = '\0';
    printk_str_msg(INFO, "BT: Configuring name", nameCmd);
    return sendBtCommandWaitResponse(config, nameCmd, "OK", BT_REPLY_WAIT_TICKS);
}

int bt_init_connection(DeviceConfig *config) {
    const BluetoothConfig *bt = &getWorkingLoggerConfig()->ConnectivityConfigs.bluetoothConfig;
    const unsigned int target = bt->baudRate;
    char name[BT_DEVICE_NAME_LENGTH];
    const size_t nameLength = boundedLength(bt->deviceName, sizeof(name) - 1);
    memcpy(name, bt->deviceName, nameLength);
    name[nameLength] = '\0';
    delayMs(100);

    int provisioned = 0;
    for (size_t i = 0; i < sizeof(kProbeRates) / sizeof(kProbeRates[0]) && !provisioned; i++) {
        provisioned = provisionAt(config, kProbeRates[i], target, name);
        printk_str_msg(INFO, "BT: Provision ", provisioned ? "win" : "fail");
    }
    if (provisioned) {
        printk(INFO, "BT: Init complete\r\n");
        g_bluetooth_status = BT_STATUS_PROVISIONED;
    } else {
        printk(INFO, "BT: Failed to provision module. Assuming already connected.\r\n");
        g_bluetooth_status = BT_STATUS_ERROR;
    }
    config->serial->init(8, 0, 1, target);
    return 0;
}

int bt_check_connection_status(DeviceConfig *config) {
    (void)config;
    return 0;
}

int bt_get_status(void) {
    return g_bluetooth_status;
}
