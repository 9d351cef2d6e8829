// The Bluetooth serial module at the far end of the telemetry USART.
//
// The module runs at one baud rate and has a name, both kept in its own memory
// across power cycles (here the file DATA/bluetooth-module, lines "baud=N" and
// "name=TEXT"; a new module runs at 9600 named "HC-BT"). While no remote device is
// paired it takes AT commands: a command is the bytes received until the line
// has been quiet for 100 ms, without terminator; replies carry no line end:
//     AT            -> OK
//     AT+BAUD4|8|9  -> OK9600 | OK115200 | OK230400, then the module runs at it
//     AT+NAMEtext   -> OKsetname (text: 1 to 20 printable ASCII characters)
// Bytes sent at another rate than the module's arrive garbled and are ignored.
// While a remote device is paired the module is transparent: bytes flow between
// the unit and the remote side at the line rate, and no command is taken.
//
// The remote side is a pseudo-terminal (--telemetry bt:pty[:LINK]): a program
// that opens it is paired, as a phone would be. Tests may supply their own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#define BT_BOARD_FACTORY_BAUD 9600u
#define BT_BOARD_FACTORY_NAME "HC-BT"

// The front end's --telemetry bt[:pty[:LINK]]; false with *error set on a bad value.
bool bt_board_set_telemetry(const char *setting, std::string *error);

// Test API.
struct BtRemote {
    void *context;
    // 1 while a remote device is paired.
    int (*paired)(void *context);
    // A byte from the unit, passed through while paired.
    void (*to_remote)(void *context, uint8_t byte);
};
// Connects the module to the telemetry USART with this remote side (nullptr:
// none, never paired), at this rate and name (the stored state is not read).
void bt_board_attach(const BtRemote *remote, uint32_t baud, const char *name);
// Puts this remote side (nullptr: none) in place of the one set, keeping the
// module's rate, name and stored state (--telemetry bt with a test's remote).
void bt_board_set_remote(const BtRemote *remote);
// Reads the stored state file now, as the boot after --telemetry bt does.
void bt_board_load_state(void);
// Bytes from the remote side towards the unit (dropped unless paired).
void bt_board_from_remote(const uint8_t *data, size_t length);
uint32_t bt_board_module_baud(void);
std::string bt_board_module_name(void);
// Every command the module took, in order.
std::vector<std::string> bt_board_commands(void);

// The Bluetooth module's part of a run of the whole unit: the form
// bt[:pty[:LINK]] of the --telemetry option (after usart_board_register). Once
// is enough; again does nothing.
void bt_board_register(void);
