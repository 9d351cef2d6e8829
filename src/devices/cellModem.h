// The SIM900 modem's command dialogue: reset and checks, network registration
// and packet attachment, the data connection and the server connection in
// transparent mode. Keeps what the modem reported for the status request.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "serial.h"

#define CELLMODEM_STATUS_NOT_INIT 0
#define CELLMODEM_STATUS_PROVISIONED 1
#define CELLMODEM_STATUS_NO_NETWORK 2

#define CELL_SUBSCRIBER_NUMBER_LENGTH 15
#define CELL_IMEI_LENGTH 16

// The reply buffer (the connectivity task's receive buffer) for what follows.
void cellmodem_set_buffer(char *buffer, size_t length);
// The reply buffer's text.
const char *cellmodem_buffer(void);

// Up to 3 attempts of reset, registration and attachment: 0, or -1 when all
// failed (modem status then CELLMODEM_STATUS_NO_NETWORK).
int initCellModem(Serial *serial);
// The single transparent-mode data connection through the access point: 0, or
// -1 (multiplex or mode), -2 (access point), -3 (wireless connection),
// -4 (address), -5 (DNS).
int configureNet(Serial *serial, const char *apnHost, const char *apnUser, const char *apnPass);
// Opens the server connection: 0 when the modem reported CONNECT, else -1.
int connectNet(Serial *serial, const char *host, const char *port, int udpMode);
// Leaves transparent mode and closes the connection.
void closeNet(Serial *serial);

// One line into the reply buffer, waiting up to `waitMs` for each character.
int readModemWait(Serial *serial, size_t waitMs);
// Writes `text` and logs it at DEBUG.
void putsCell(Serial *serial, const char *text);

int cellmodem_get_status(void);
uint8_t cell_get_signal_strength(void);
const char *cell_get_subscriber_number(void);
const char *cell_get_IMEI(void);

// Back to the state at start-up (tests).
void cellmodem_reset_state(void);
