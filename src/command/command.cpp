// The shell core: welcome text, prompt and line handling over the table given
// at start-up (the unit's is messaging's command_table.cpp).
#include "command.h"

#include <string.h>

namespace {

const cmd_t kNoCommands[] = {{NULL, NULL, NULL, NULL}};
const cmd_t *g_commands = kNoCommands;

// Lists the commands of a table, shows the prompt and runs one input line at a time.
// process_command cuts the caller's buffer into words in place, matches the first one against the
// table and calls that row's handler with words that still point into the buffer. While the
// handler runs, a shared context holds the port and the line buffer; afterwards it is zeroed. The
// listing aligns its columns to a width measured from the table on first use.
const char welcomeMsg[] = "Welcome to Trackwright/Pro : Firmware Version 2.8.2";
const char cmdPrompt[] = "Trackwright/Pro";

// Width of the name column in the listing; 0 means it has not been measured yet, which
// show_welcome checks.
size_t menuPadding = 0;
cmd_context commandContext;
int g_interactive_mode = 0;

// Splits the line in place at spaces (a run of spaces is one separator) into
// at most COMMAND_MAX_ARGS words; the rest of the line is ignored.
unsigned int split_words(char *line, char **argv) {
    unsigned int argc = 0;
    char *p = line;
    while (*p != '\0' && argc < COMMAND_MAX_ARGS) {
        // Leading spaces are skipped as well, so "  lua   x " gives argc 2, and the trailing space
        // adds no empty word.
        while (*p == ' ') {
            p++;
        }
        if (*p == '\0') {
            break;
        }
        argv[argc++] = p;
        while (*p != '\0' && *p != ' ') {
            p++;
        }
        if (*p == ' ') {
            *p++ = '\0';
        }
    }
    return argc;
}

// The help listing's name column: one wider than the longest command name.
size_t longest_command(const cmd_t *table) {
    size_t longest = 0;
    for (const cmd_t *row = table; row->cmd != NULL; row++) {
        size_t n = strlen(row->cmd);
        if (n > longest) {
            longest = n;
        }
    }
    return longest;
}

}  // namespace

void init_command(const cmd_t *table) {
    g_commands = table != NULL ? table : kNoCommands;
    menuPadding = longest_command(g_commands) + 1;
}

void send_header(Serial *serial, unsigned int len) {
    for (unsigned int i = 0; i < len; i++) {
        serial->put_c('=');
    }
    put_crlf(serial);
}

void putHeader(Serial *serial, const char *text) {
    put_crlf(serial);
    serial->put_s("- - - ");
    serial->put_s(text);
    serial->put_s(" - - -");
    put_crlf(serial);
}

void putDataRowHeader(Serial *serial, const char *text) {
    serial->put_s(text);
    serial->put_s(" : ");
}

void put_commandOK(Serial *serial) {
    serial->put_s("result=\"ok\";");
}

void put_commandError(Serial *serial, int result) {
    serial->put_s("result=\"error\";code=");
    put_int(serial, result);
    serial->put_s(";");
}

void show_welcome(Serial *serial) {
    if (menuPadding == 0) {
        menuPadding = longest_command(g_commands) + 1;
    }
    const unsigned int width = sizeof(welcomeMsg) - 1;
    put_crlf(serial);
    send_header(serial, width);
    serial->put_s(welcomeMsg);
    put_crlf(serial);
    send_header(serial, width);
    put_crlf(serial);
    serial->put_s("Available Commands:");
    put_crlf(serial);
    put_crlf(serial);
    for (const cmd_t *row = g_commands; row->cmd != NULL; row++) {
        serial->put_s(row->cmd);
        for (size_t n = strlen(row->cmd); n < menuPadding; n++) {
            serial->put_c(' ');
        }
        serial->put_s(": ");
        serial->put_s(row->help);
        serial->put_s(" Usage: ");
        serial->put_s(row->cmd);
        serial->put_c(' ');
        serial->put_s(row->paramHelp);
        put_crlf(serial);
    }
}

void show_command_prompt(Serial *serial) {
    serial->put_s(cmdPrompt);
    serial->put_s(" > ");
}

int process_command(Serial *serial, char *buffer, size_t bufferSize) {
    commandContext.serial = serial;
    commandContext.lineBuffer = buffer;
    commandContext.lineBufferSize = bufferSize;

    char *argv[COMMAND_MAX_ARGS];
    unsigned int argc = split_words(buffer, argv);
    int found = 0;
    if (argc > 0) {
        for (const cmd_t *row = g_commands; row->cmd != NULL; row++) {
            if (strcmp(argv[0], row->cmd) == 0) {
                row->func(serial, argc, argv);
                put_crlf(serial);
                found = 1;
                break;
            }
        }
    }
    memset(&commandContext, 0, sizeof(commandContext));
    return found;
}

cmd_context *get_command_context(void) {
    return &commandContext;
}

int in_interactive_mode(void) {
    return g_interactive_mode;
}

void set_interactive_mode(int on) {
    g_interactive_mode = on ? 1 : 0;
}

void Command_NotAvailable(Serial *serial, unsigned int argc, char **argv) {
    (void)argc;
    (void)argv;
    put_commandError(serial, -1);
}
