// The command shell on the USB port: the command table, the welcome text, the
// prompt and the helpers commands write their output with.
//
// Adding or replacing a command: write the handler (form of cmd_func) in your
// module, declare it in your header, include that header in
// src/messaging/command_table.cpp and name it in its row of the table there (and
// your module to DEPS in src/messaging/CMakeLists.txt). Rows whose subsystem is not built yet
// name Command_NotAvailable.
#pragma once

#include <stddef.h>

#include "serial.h"

#define COMMAND_MAX_ARGS 30

typedef void (*cmd_func)(Serial *serial, unsigned int argc, char **argv);

typedef struct {
    const char *cmd;
    const char *help;
    const char *paramHelp;
    cmd_func func;
} cmd_t;

typedef struct {
    Serial *serial;
    char *lineBuffer;
    size_t lineBufferSize;
} cmd_context;

// Start-up: the shell's table (the unit's is messaging's `commands`, ended by a
// row whose cmd is none), which the welcome text lists and lines are run by.
void init_command(const cmd_t *table);
void show_welcome(Serial *serial);
void show_command_prompt(Serial *serial);
// Runs one line; 1 when its first word named a command, else 0.
int process_command(Serial *serial, char *buffer, size_t bufferSize);

cmd_context *get_command_context(void);
int in_interactive_mode(void);
void set_interactive_mode(int on);

void put_commandOK(Serial *serial);
void put_commandError(Serial *serial, int result);
void send_header(Serial *serial, unsigned int len);
void putHeader(Serial *serial, const char *text);
void putDataRowHeader(Serial *serial, const char *text);

// The shell's own commands.
void GetVersion(Serial *serial, unsigned int argc, char **argv);
void SetLogLevel(Serial *serial, unsigned int argc, char **argv);
void ViewLog(Serial *serial, unsigned int argc, char **argv);
void ShowTaskInfo(Serial *serial, unsigned int argc, char **argv);
void ResetSystem(Serial *serial, unsigned int argc, char **argv);
void StartTerminal(Serial *serial, unsigned int argc, char **argv);
// Stand-in for a command whose subsystem is not built yet: result="error";code=-1;
void Command_NotAvailable(Serial *serial, unsigned int argc, char **argv);
