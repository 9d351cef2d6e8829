// Message intake: the shell and the JSON API share the USB port line by line.
#include "messaging.h"

namespace {

// 1 while every line is a JSON request: no echo, no prompt. The first line
// beginning with '{' enters this mode; a line with no characters leaves it.
int lockedApiMode = 0;
// 1 when the last line filled the buffer: the readers stop there before its
// carriage return, so the empty line read next is that line's end, not a line.
int lineCut = 0;

// Notes whether this line filled the buffer; 1 when it is the end of a cut line.
int takeLineEnd(int count, size_t bufferSize) {
    const int end = lineCut && count == 0;
    lineCut = bufferSize > 1 && (size_t)count == bufferSize - 1;
    return end;
}

}  // namespace

void initMessaging(void) {
    // A start begins in the shell, whatever mode the intake was in before a reset.
    lockedApiMode = 0;
    lineCut = 0;
    init_command(commands);
    initApi();
}

int process_api(Serial *serial, char *buffer, size_t bufferSize) {
    return process_api_table(apis, serial, buffer, bufferSize);
}

int messaging_in_api_mode(void) {
    return lockedApiMode;
}

void messaging_reset(void) {
    lockedApiMode = 0;
    lineCut = 0;
}

void process_msg(Serial *serial, char *buffer, size_t bufferSize) {
    if (lockedApiMode) {
        const int count = read_line(serial, buffer, bufferSize);
        if (takeLineEnd(count, bufferSize)) {
            return;
        }
        if (buffer[0] != '\0') {
            process_api(serial, buffer, bufferSize);
            return;
        }
        lockedApiMode = 0;
        show_command_prompt(serial);
        return;
    }

    const int count = interactive_read_line(serial, buffer, bufferSize);
    if (takeLineEnd(count, bufferSize)) {
        return;
    }
    if (buffer[0] == '{') {
        lockedApiMode = 1;
        process_api(serial, buffer, bufferSize);
        return;
    }
    if (buffer[0] == '\0') {
        show_welcome(serial);
    } else if (process_command(serial, buffer, bufferSize) != 1) {
        serial->put_s("Unknown Command- Press Enter for Help.");
        put_crlf(serial);
    }
    show_command_prompt(serial);
}
