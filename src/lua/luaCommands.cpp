// The shell's interactive interpreter, reloadScript, showStats and the API's
// runScript request.
#include "luaCommands.h"

#include <string.h>

#include "api.h"
#include "command.h"
#include "kernel.h"
#include "luaScript.h"
#include "luaTask.h"
#include "sampleRecord.h"

namespace {

// Longer messages are cut to 255 characters plus the terminator.
constexpr size_t kErrorTextBytes = 256;

void putStatRow(Serial *serial, const char *label, int value) {
    putDataRowHeader(serial, label);
    put_int(serial, value);
    put_crlf(serial);
}

}  // namespace

// Each line is compiled and called as its own chunk, so a local is gone at the next prompt while a
// global stays until the interpreter is rebuilt. The lock is held only while a line runs, so
// onTick goes on between lines.
void ExecLuaInterpreter(Serial *serial, unsigned int argc, char **argv) {
    (void)argc;
    (void)argv;
    cmd_context *context = get_command_context();
    set_interactive_mode(1);
    serial->put_s("Entering Lua Interpreter. enter 'exit' to leave");
    put_crlf(serial);
    char error[kErrorTextBytes];
    for (;;) {
        serial->put_s("> ");
        interactive_read_line(serial, context->lineBuffer, context->lineBufferSize);
        // The whole line must match: "exit()" goes to the interpreter as Lua.
        if (strcmp(context->lineBuffer, "exit") == 0) {
            break;
        }
        if (!lua_run_shell_line(context->lineBuffer, error, sizeof(error))) {
            serial->put_s("error: (");
            serial->put_s(error);
            serial->put_s(")");
            put_crlf(serial);
        }
    }
    set_interactive_mode(0);
}

void ReloadScript(Serial *serial, unsigned int argc, char **argv) {
    (void)argc;
    (void)argv;
    // Only raises a flag that the script task reads at the top of its cycle, so the OK says the
    // request was noted, not that the script has run.
    setShouldReloadScript(1);
    put_commandOK(serial);
}

void ShowStats(Serial *serial, unsigned int argc, char **argv) {
    (void)argc;
    (void)argv;
    putHeader(serial, "Memory Info");
    putStatRow(serial, "Total Memory", (int)xPortGetTotalHeapSize());
    putStatRow(serial, "Free Memory", (int)xPortGetFreeHeapSize());
    putHeader(serial, "Lua Info");
    // lua_get_stats leaves both untouched when there is no interpreter, so the rows then show 0.
    int top = 0;
    int kilobytes = 0;
    lua_get_stats(&top, &kilobytes);
    putStatRow(serial, "Lua Top", top);
    putStatRow(serial, "Lua Memory Usage (KB)", kilobytes);
    putHeader(serial, "Misc");
    putStatRow(serial, "Size of LoggerConfig", (int)sizeof(LoggerConfig));
    putStatRow(serial, "Size of ChannelSample", (int)sizeof(ChannelSample));
}

int api_runScript(Serial *serial, const jsmntok_t *json) {
    (void)serial;
    (void)json;
    setShouldReloadScript(1);
    return API_RESULT_OK;
}
