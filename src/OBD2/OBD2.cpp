#include "OBD2.h"

#include "CAN.h"
#include "printk.h"
#include "taskUtil.h"

#define OBD2_REQUEST_ID 0x7DF  // functional request to every engine control unit
#define OBD2_REPLY_ID 0x7E8    // the first engine control unit's replies
#define OBD2_SERVICE_CURRENT_DATA 0x01
#define OBD2_REPLY_OFFSET 0x40
#define OBD2_PADDING 0x55
#define OBD2_CHANNEL 0
// Acceptance filter 0 with mask 0 (receive buffer 0): exactly the reply address.
#define OBD2_REPLY_FILTER_ID 0
#define OBD2_REPLY_MASK 0x7FF

static int32_t g_currentValues[OBD2_CHANNELS];
// The filter generation (CAN.h) right after the reply filter was set, and
// whether it was: a script's initCAN (which resets the controller) or any
// filter it writes moves the generation on, and the next request sets the reply
// filter again.
static uint32_t g_replyFilterGeneration;
static bool g_replyFilterSet;

// On a bus carrying the car's own traffic, an unfiltered receive buffer holds
// whatever frame came last and the reply drowns among hundreds of others a
// second. With filter 0 on the reply address, buffer 0 receives the replies and
// (nearly) nothing else, and the other frames go to buffer 1 as the masks and
// filters 2 to 5 allow, where the driver reads them as well.
static void claimReplyFilter(void) {
    if (g_replyFilterSet && g_replyFilterGeneration == CAN_filter_generation()) {
        return;
    }
    g_replyFilterSet = CAN_set_filter(OBD2_CHANNEL, OBD2_REPLY_FILTER_ID, 0, OBD2_REPLY_ID,
                                      OBD2_REPLY_MASK) == 1;
    g_replyFilterGeneration = CAN_filter_generation();
}

int OBD2_get_current_PID_value(int index) {
    return index >= 0 && index < OBD2_CHANNELS ? g_currentValues[index] : 0;
}

void OBD2_set_current_PID_value(int index, int value) {
    if (index >= 0 && index < OBD2_CHANNELS) {
        g_currentValues[index] = value;
    }
}

int OBD2_convert_PID(uint8_t pid, uint8_t a, uint8_t b, int *value) {
    const int A = a;
    const int B = b;
    switch (pid) {
        case 0x04:  // calculated engine load, %
        case 0x11:  // throttle position, %
        case 0x2F:  // fuel tank level, %
            *value = A * 100 / 255;
            return 1;
        case 0x05:  // engine coolant temperature, C
        case 0x0F:  // intake air temperature, C
        case 0x5C:  // engine oil temperature, C
            *value = A - 40;
            return 1;
        case 0x06:  // short- and long-term fuel trims, banks 1 and 2, %
        case 0x07:
        case 0x08:
        case 0x09:
            *value = (A * 100 - 12800) / 128;
            return 1;
        case 0x0A:  // fuel pressure, kPa
            *value = A * 3;
            return 1;
        case 0x0B:  // intake manifold absolute pressure, kPa
        case 0x0D:  // vehicle speed, km/h
            *value = A;
            return 1;
        case 0x0C:  // engine speed, rpm
            *value = (A * 256 + B) / 4;
            return 1;
        case 0x0E:  // timing advance, degrees
            *value = (A - 128) / 2;
            return 1;
        case 0x10:  // mass air flow rate, g/s
            *value = (A * 256 + B) / 100;
            return 1;
        default:
            return 0;
    }
}

void OBD2_log_reading(enum log_level level, uint8_t pid, int value) {
    printk(level, "read OBD2 PID ");
    printk_int(level, pid);
    printk(level, "=");
    printk_int(level, value);
    printk(level, "\r\n");
}

int OBD2_request_PID(uint8_t pid, int *value, size_t timeoutMs) {
    claimReplyFilter();
    CAN_msg msg;
    msg.isExtendedAddress = 0;
    msg.addressValue = OBD2_REQUEST_ID;
    msg.dataLength = 8;
    msg.data[0] = 2;
    msg.data[1] = OBD2_SERVICE_CURRENT_DATA;
    msg.data[2] = pid;
    for (int i = 3; i < 8; i++) {
        msg.data[i] = OBD2_PADDING;
    }
    if (!CAN_tx_msg(OBD2_CHANNEL, &msg, (unsigned int)timeoutMs)) {
        return 0;
    }
    const uint32_t start = getCurrentTicks();
    while (!isTimeoutMs(start, OBD2_REQUEST_TIMEOUT_MS)) {
        if (!CAN_rx_msg(OBD2_CHANNEL, &msg, OBD2_REQUEST_TIMEOUT_MS)) {
            continue;
        }
        if (msg.isExtendedAddress || msg.addressValue != OBD2_REPLY_ID || msg.dataLength < 3 ||
            msg.data[0] <= 2 ||
            msg.data[1] != OBD2_SERVICE_CURRENT_DATA + OBD2_REPLY_OFFSET || msg.data[2] != pid) {
            continue;
        }
        // Bytes beyond the frame's length read as 0.
        const uint8_t a = msg.dataLength > 3 ? msg.data[3] : 0;
        const uint8_t b = msg.dataLength > 4 ? msg.data[4] : 0;
        int converted = 0;
        if (!OBD2_convert_PID(pid, a, b, &converted)) {
            continue;
        }
        *value = converted;
        if (get_log_level() >= DEBUG) {
            OBD2_log_reading(DEBUG, pid, converted);
        }
        return 1;
    }
    return 0;
}
