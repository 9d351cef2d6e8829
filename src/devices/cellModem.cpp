// The SIM900 modem dialogue.
//
// Design: a command exchange flushes the receive side, writes the command, reads
// one line (the modem's echo, or the blank line before its reply), then the reply
// line, and pauses 500 ms. The reply, cut at its first control character, is
// looked up inside the expected text, so the expected text may list several
// acceptable replies separated by "|". No reply at all is -99. Every wait is
// given in milliseconds and becomes ticks of 5 ms.
//
// Invariants: the reply buffer is always NUL-terminated within its length; the
// access-point password is written to the modem but never logged; recorded
// texts (number, IMEI) always fit their arrays.
#include "cellModem.h"

#include <string.h>

#include "kernel.h"
#include "modp_atonum.h"
#include "printk.h"
#include "sim900_device.h"
#include "taskUtil.h"

// Drives the modem through text commands, from reset to an open server connection. initCellModem,
// configureNet and connectNet build on each other and run in that order, after
// cellmodem_set_buffer has supplied the reply buffer. Nearly every step goes through
// sendCommandWait and readReply, which reduce the answer to 1 (expected), 0 (something else) or
// NO_ANSWER. All exchanges share the one buffer, so a reply must be used or copied before the next
// command. Status, signal strength, number and IMEI are kept in file-level variables for the
// getters.
#define NO_ANSWER -99
#define DEFAULT_WAIT_MS 1000
// Registered at home (1) and roaming (5) both count as success; a reply such as "+CREG: 0,2" is
// found in neither entry and is asked for again.
#define CELL_REG_LIST "+CREG: 0,1|+CREG: 0,5"
// Public resolvers for the data connection.
#define DNS_COMMAND "AT+CDNSCFG=\"8.8.8.8\",\"8.8.4.4\"\r"

// Stands in until a buffer is set, so g_cellBuffer is never null and always has room for the
// terminating NUL.
static char g_nullBuffer[1];
static char *g_cellBuffer = g_nullBuffer;
static size_t g_bufferLen = 1;

static volatile int g_cellmodem_status = CELLMODEM_STATUS_NOT_INIT;
static volatile uint8_t g_cell_signal_strength = 0;
static char g_subscriber_number[CELL_SUBSCRIBER_NUMBER_LENGTH];
static char g_IMEI_number[CELL_IMEI_LENGTH];

// The buffer stays the caller's and must outlive the dialogue, since only its address is kept.
void cellmodem_set_buffer(char *buffer, size_t length) {
    if (buffer == NULL || length == 0) {
        g_cellBuffer = g_nullBuffer;
        g_bufferLen = 1;
    } else {
        g_cellBuffer = buffer;
        g_bufferLen = length;
    }
}

const char *cellmodem_buffer(void) {
    return g_cellBuffer;
}

void cellmodem_reset_state(void) {
    g_cellmodem_status = CELLMODEM_STATUS_NOT_INIT;
    g_cell_signal_strength = 0;
    g_subscriber_number[0] = '\0';
    g_IMEI_number[0] = '\0';
}

int readModemWait(Serial *serial, size_t waitMs) {
    const int count = serial->get_line_wait(g_cellBuffer, (int)g_bufferLen, msToTicks(waitMs));
    if (count > 0) {
        printk_str_msg(DEBUG, "Cell: read ", g_cellBuffer);
    }
    return count;
}

// Whatever passes through here can reach the DEBUG log, so secrets have to be written with
// serial->put_s instead.
void putsCell(Serial *serial, const char *text) {
    serial->put_s(text);
    printk_str_msg(DEBUG, "cellWrite: ", text);
}

static void clearBuffer(void) {
    g_cellBuffer[0] = '\0';
}

// The reply part of an exchange, after the command was written.
static int readReply(Serial *serial, const char *expected, size_t waitMs) {
    // The long wait applies to this first line only; once the modem has begun to answer, the reply
    // line gets the default 1000 ms.
    readModemWait(serial, waitMs);
    const int count = readModemWait(serial, DEFAULT_WAIT_MS);
    delayMs(500);
    if (count == 0) {
        return NO_ANSWER;
    }
    // Cuts the line end off, so "OK\r" becomes "OK" and can be found in the expected text.
    for (size_t i = 0; g_cellBuffer[i] != '\0'; i++) {
        if ((unsigned char)g_cellBuffer[i] < 32) {
            g_cellBuffer[i] = '\0';
            break;
        }
    }
    if (g_cellBuffer[0] == '\0') {
        return NO_ANSWER;
    }
    // The reply is the needle and the expected text the haystack, so a reply longer than the
    // expected text gives 0 even when it begins with it.
    return strstr(expected, g_cellBuffer) != NULL ? 1 : 0;
}

static int sendCommandWait(Serial *serial, const char *cmd, const char *expected, size_t waitMs) {
    clearBuffer();
    // Drops lines left over from the previous exchange, such as the "OK" that follows a data
    // reply, which would otherwise be read as this command's answer.
    serial->flush();
    putsCell(serial, cmd);
    return readReply(serial, expected, waitMs);
}

static int sendCommand(Serial *serial, const char *cmd, const char *expected) {
    return sendCommandWait(serial, cmd, expected, DEFAULT_WAIT_MS);
}

static int sendCommandOK(Serial *serial, const char *cmd) {
    return sendCommand(serial, cmd, "OK");
}

static int sendCommandRetry(Serial *serial, const char *cmd, const char *expected, int maxAttempts,
                            int maxNoResponseAttempts) {
    int result = 0;
    int failed = 0;
    for (int attempt = 0; attempt < maxAttempts; attempt++) {
        result = sendCommand(serial, cmd, expected);
        if (result == 1) {
            break;
        }
        // Wrong replies count here too: with a limit of 3, three "not registered" answers followed
        // by one silence end the loop. Each failed attempt costs at least 1.5 s in pauses, so 60
        // of them take 90 s or more.
        failed++;
        if (result == NO_ANSWER && failed > maxNoResponseAttempts) {
            return NO_ANSWER;
        }
        delayMs(1000);
    }
    return result;
}

void closeNet(Serial *serial) {
    // The modem takes "+++" as an escape from transparent mode only with silence around it, hence
    // a pause on both sides. The result of the close is ignored, as there may be no connection to
    // close.
    delayMs(1100);
    putsCell(serial, "+++");
    delayMs(1100);
    sendCommandWait(serial, "AT+CIPCLOSE\r", "OK", 4500);
}

static void powerCycleCellModem(void) {
    sim900_device_power_button(1);
    delayMs(2000);
    sim900_device_power_button(0);
    delayMs(3000);
}

static void recordSignalStrength(Serial *serial) {
    // Only silence matters here: a full reply such as "+CSQ: 18,0" is longer than the expected
    // text and gives 0. The value starts at index 6, and cutting at the comma leaves "18".
    if (sendCommand(serial, "AT+CSQ\r", "+CSQ:") == NO_ANSWER || strlen(g_cellBuffer) <= 6) {
        return;
    }
    char *value = g_cellBuffer + 6;
    char *comma = strchr(value, ',');
    if (comma != NULL) {
        *comma = '\0';
    }
    g_cell_signal_strength = (uint8_t)modp_atoi(value);
    printk_int_msg(DEBUG, "Cell: signal strength: ", g_cell_signal_strength);
}

static void recordSubscriberNumber(Serial *serial) {
    if (sendCommand(serial, "AT+CNUM\r", "+CNUM:") == NO_ANSWER) {
        return;
    }
    // The number is the second quoted field: +CNUM: "","12345",129 yields 12345. It is cut to 14
    // characters to leave room for the NUL.
    const char *start = strstr(g_cellBuffer, ",\"");
    if (start == NULL) {
        return;
    }
    start += 2;
    size_t length = 0;
    while (start[length] != '\0' && start[length] != '"' &&
           length < CELL_SUBSCRIBER_NUMBER_LENGTH - 1) {
        length++;
    }
    memcpy(g_subscriber_number, start, length);
    g_subscriber_number[length] = '\0';
    printk_str_msg(DEBUG, "Cell: phone number: ", g_subscriber_number);
}

static void recordIMEI(Serial *serial) {
    if (sendCommand(serial, "AT+GSN\r", "") == NO_ANSWER ||
        strlen(g_cellBuffer) != CELL_IMEI_LENGTH - 1) {
        return;
    }
    // The length check guarantees 15 characters, so copying 16 brings the NUL along; replies of
    // another length leave the stored value alone.
    memcpy(g_IMEI_number, g_cellBuffer, CELL_IMEI_LENGTH);
    printk_str_msg(DEBUG, "Cell: IMEI: ", g_IMEI_number);
}

static int modemAttempt(Serial *serial, int attempt) {
    closeNet(serial);
    if (attempt > 0) {
        printk(DEBUG, "SIM900: power cycling\r\n");
        // The button toggles the power. A modem that answers is on, so one press turns it off and
        // the next turns it on; a silent one is taken to be off and gets a single press.
        if (sendCommandOK(serial, "AT\r") == 1) {
            printk(DEBUG, "SIM900: powering down\r\n");
            powerCycleCellModem();
        }
        powerCycleCellModem();
    }
    if (sendCommandRetry(serial, "ATZ\r", "OK", 2, 2) != 1) {
        return 0;
    }
    if (sendCommandRetry(serial, "ATE0\r", "OK", 2, 2) != 1) {
        return 0;
    }
    sendCommand(serial, "AT+CIPSHUT\r", "OK");
    serial->flush();
    if (sendCommandRetry(serial, "AT+CREG?\r", CELL_REG_LIST, 60, 3) != 1) {
        return 0;
    }
    // These three only gather information; a failure leaves the old value in place and does not
    // fail the attempt.
    recordSignalStrength(serial);
    recordSubscriberNumber(serial);
    recordIMEI(serial);
    serial->flush();
    // The comparison matters because NO_ANSWER is non-zero and would pass for success in
    // initCellModem.
    return sendCommandRetry(serial, "AT+CGATT?\r", "+CGATT: 1", 30, 2) == 1;
}

int initCellModem(Serial *serial) {
    g_cellmodem_status = CELLMODEM_STATUS_NOT_INIT;
    for (int attempt = 0; attempt < 3; attempt++) {
        if (modemAttempt(serial, attempt)) {
            g_cellmodem_status = CELLMODEM_STATUS_PROVISIONED;
            return 0;
        }
    }
    g_cellmodem_status = CELLMODEM_STATUS_NO_NETWORK;
    return -1;
}

int configureNet(Serial *serial, const char *apnHost, const char *apnUser, const char *apnPass) {
    if (sendCommandOK(serial, "AT+CIPMUX=0\r") == 0) {
        return -1;
    }
    if (sendCommandOK(serial, "AT+CIPMODE=1\r") == 0) {
        return -1;
    }
    serial->flush();
    clearBuffer();
    putsCell(serial, "AT+CSTT=\"");
    putsCell(serial, apnHost);
    putsCell(serial, "\",\"");
    putsCell(serial, apnUser);
    putsCell(serial, "\",\"");
    // The password goes to the modem only, never to the log.
    serial->put_s(apnPass);
    putsCell(serial, "\"\r");
    if (readReply(serial, "OK", DEFAULT_WAIT_MS) == 0) {
        return -2;
    }
    if (sendCommandWait(serial, "AT+CIICR\r", "OK", 60000) != 1) {
        return -3;
    }
    // Done by hand because the expected reply is an address, which no fixed text can match; any
    // line that does not start with "ERROR" is accepted.
    putsCell(serial, "AT+CIFSR\r");
    readModemWait(serial, 15000);
    const int count = readModemWait(serial, DEFAULT_WAIT_MS);
    if (count == 0 || strncmp(g_cellBuffer, "ERROR", 5) == 0) {
        return -4;
    }
    delayMs(500);
    if (sendCommandWait(serial, DNS_COMMAND, "OK", DEFAULT_WAIT_MS) != 1) {
        return -5;
    }
    return 0;
}

int connectNet(Serial *serial, const char *host, const char *port, int udpMode) {
    serial->flush();
    // The command is built in the reply buffer, cut to fit it.
    const char *pieces[] = {"AT+CIPSTART=\"", udpMode ? "UDP" : "TCP", "\",\"", host, "\",\"",
                            port, "\"\r"};
    clearBuffer();
    for (size_t i = 0; i < sizeof(pieces) / sizeof(pieces[0]); i++) {
        const size_t used = strlen(g_cellBuffer);
        // Leaves room for the NUL: with a 64-byte buffer and the 13 characters of the first piece
        // in place, at most 50 more are added.
        strncat(g_cellBuffer, pieces[i], g_bufferLen - 1 - used);
    }
    putsCell(serial, g_cellBuffer);
    // Other lines, such as an echo or "OK", use up a read, as does a timeout; a silent modem is
    // given up after five waits of 4.5 s.
    for (int read = 0; read < 5; read++) {
        if (readModemWait(serial, 4500) == 0) {
            continue;
        }
        // "CONNECT FAIL" is the modem's word for a refused or failed connection.
        if (strncmp(g_cellBuffer, "ERROR", 5) == 0 || strncmp(g_cellBuffer, "FAIL", 4) == 0 ||
            strncmp(g_cellBuffer, "CLOSED", 6) == 0 ||
            strncmp(g_cellBuffer, "CONNECT FAIL", 12) == 0) {
            return -1;
        }
        // Must come after the failure tests, because "CONNECT FAIL" also starts with these 7
        // characters.
        if (strncmp(g_cellBuffer, "CONNECT", 7) == 0) {
            return 0;
        }
    }
    return -1;
}

int cellmodem_get_status(void) {
    return g_cellmodem_status;
}

uint8_t cell_get_signal_strength(void) {
    return g_cell_signal_strength;
}

const char *cell_get_subscriber_number(void) {
    return g_subscriber_number;
}

const char *cell_get_IMEI(void) {
    return g_IMEI_number;
}
