// Message intake on the USB port: each line goes to the shell or, once a line
// beginning with '{' has been seen, to the JSON API until an empty line.
#pragma once

#include <stddef.h>

#include "serial.h"

// Capacity of the intake's line buffer: 1024 characters and the terminator.
#define MESSAGING_LINE_BUFFER_SIZE 1025

// Start-up, before the tasks run: the shell's table layout and the API parser.
void initMessaging(void);

// Reads one line from `serial` into buffer and handles it.
void process_msg(Serial *serial, char *buffer, size_t bufferSize);

// 1 while the intake is in API mode.
int messaging_in_api_mode(void);
// Back to shell mode (start-up state).
void messaging_reset(void);
