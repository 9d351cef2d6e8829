// Message intake on the USB port: each line goes to the shell or, once a line
// beginning with '{' has been seen, to the JSON API until an empty line. The
// unit's two tables live here, above every module that serves a message or a
// command: the JSON messages (api_table.cpp) and the shell's commands
// (command_table.cpp).
#pragma once

#include <stddef.h>

#include "api.h"
#include "command.h"
#include "serial.h"

// The unit's message table and command table, each ended by an empty row.
extern const api_t apis[];
extern const cmd_t commands[];

// Handles one request line with the unit's message table (process_api_table).
int process_api(Serial *serial, char *buffer, size_t bufferSize);

// Capacity of the intake's line buffer: 1024 characters and the terminator.
#define MESSAGING_LINE_BUFFER_SIZE 1025

// Start-up, before the tasks run: the shell's table and the API parser.
void initMessaging(void);

// Reads one line from `serial` into buffer and handles it.
void process_msg(Serial *serial, char *buffer, size_t bufferSize);

// 1 while the intake is in API mode.
int messaging_in_api_mode(void);
// Back to shell mode (start-up state).
void messaging_reset(void);
