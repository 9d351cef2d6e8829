// The shell's own commands: version, log level and live log, task list, reset
// and the pass-through terminal.
#include <string.h>

#include "command.h"
#include "cpu.h"
#include "kernel.h"
#include "modp_atonum.h"
#include "modp_numtoa.h"
#include "printk.h"
#include "serial_ports.h"
#include "taskUtil.h"
#include "versionInfo.h"

namespace {

constexpr char ESCAPE = 0x1B;
constexpr size_t TASK_LIST_BUFFER_SIZE = 1024;

void put_versionField(Serial *serial, const char *name, uint32_t value) {
    // Room for the ten digits of 4294967295 and the terminator.
    char text[11];
    modp_uitoa10(value, text);
    put_nameString(serial, name, text);
}

// True for a non-empty run of digits; a sign or a space fails. The size of the number is left to
// the caller.
bool all_digits(const char *text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

void GetVersion(Serial *serial, unsigned int argc, char **argv) {
    (void)argc;
    (void)argv;
    putHeader(serial, "Version Info");
    put_versionField(serial, "major", MAJOR_REV);
    put_versionField(serial, "minor", MINOR_REV);
    put_versionField(serial, "bugfix", BUGFIX_REV);
    put_nameString(serial, "serial", cpu_get_serialnumber());
    put_crlf(serial);
}

void SetLogLevel(Serial *serial, unsigned int argc, char **argv) {
    // The level is one digit 0 to 8. A word such as "7x" or "85" would be read
    // as another level or none at all, so only a whole number up to 8 is taken.
    if (argc < 2 || argv[1][0] < '0' || argv[1][0] > '8' || !all_digits(argv[1])) {
        put_commandError(serial, -1);
        return;
    }
    uint32_t level = modp_atoui(argv[1]);
    // A word such as "12" passes the tests above, as its first digit is in range and the rest are
    // digits, so the value itself is checked too.
    if (level > TRACE) {
        put_commandError(serial, -1);
        return;
    }
    set_log_level((enum log_level)level);
    put_commandOK(serial);
}

void ViewLog(Serial *serial, unsigned int argc, char **argv) {
    (void)argc;
    (void)argv;
    serial->put_s("Starting logging mode.  Hit \"q\" to exit");
    put_crlf(serial);
    for (;;) {
        read_log_to_serial(serial, 0);
        char c = 0;
        // The timed wait for a key also paces the loop between reads of the log. Keys other than q
        // are consumed and ignored.
        if (serial->get_c_wait(&c, msToTicks(5)) && c == 'q') {
            break;
        }
    }
    put_crlf(serial);
    put_crlf(serial);
    serial->flush();
}

void ShowTaskInfo(Serial *serial, unsigned int argc, char **argv) {
    (void)argc;
    (void)argv;
    putHeader(serial, "Task Info");
    serial->put_s("Status\tPri\tStack\tTask#\tName");
    put_crlf(serial);
    // The list is built on the heap, which spares the calling task's stack 1024 bytes. If the
    // allocation fails, the heading stays and a message takes the place of the rows.
    char *taskList = (char *)pvPortMalloc(TASK_LIST_BUFFER_SIZE);
    if (taskList == NULL) {
        serial->put_s("Out of Memory!");
    } else {
        taskList[0] = '\0';
        vTaskList(taskList);
        taskList[TASK_LIST_BUFFER_SIZE - 1] = '\0';
        serial->put_s(taskList);
        vPortFree(taskList);
    }
    put_crlf(serial);
}

void ResetSystem(Serial *serial, unsigned int argc, char **argv) {
    (void)serial;
    (void)argc;
    (void)argv;
    // The command writes no reply before the reset.
    cpu_reset(0);
}

// Joins the shell's port to another one, moving at most one character each way per pass. ESC typed
// on the shell side ends it and is not forwarded, while an ESC from the target passes through as
// data. The target keeps its new settings afterwards.
void StartTerminal(Serial *serial, unsigned int argc, char **argv) {
    if (argc < 3) {
        put_commandError(serial, -2);
        return;
    }
    serial->put_s("Entering Terminal. Press ESC to exit");
    put_crlf(serial);

    uint32_t port = modp_atoui(argv[1]);
    uint32_t baud = modp_atoui(argv[2]);
    // Echo is on unless a fourth word turns it off with 0.
    uint8_t echo = argc > 3 ? (uint8_t)modp_atoui(argv[3]) : 1;

    // The range is tested before the number is cast to a port id. A refused port is reported after
    // the greeting, and no port has been reconfigured by then.
    Serial *target = port < SERIAL_COUNT ? get_serial((serial_id_t)port) : NULL;
    if (target == NULL) {
        put_commandError(serial, -1);
        return;
    }
    configure_serial((serial_id_t)port, 8, 0, 1, baud);

    for (;;) {
        bool moved = false;
        char c = 0;
        // A zero timeout on both reads keeps a silent side from holding up the other.
        if (serial->get_c_wait(&c, 0)) {
            moved = true;
            if (c == ESCAPE) {
                break;
            }
            if (echo) {
                serial->put_c(c);
                if (c == '\r') {
                    serial->put_c('\n');
                }
            }
            target->put_c(c);
            // The target gets a line feed after each carriage return, whether echo is on or off.
            if (c == '\r') {
                target->put_c('\n');
            }
        }
        if (target->get_c_wait(&c, 0)) {
            moved = true;
            serial->put_c(c);
            // Here the added line feed depends on echo: with echo 0 the target's output reaches
            // the shell unchanged.
            if (c == '\r' && echo) {
                serial->put_c('\n');
            }
        }
        // Sleeping only when both sides were idle keeps a steady stream from being slowed to one
        // character per tick.
        if (!moved) {
            // Nothing on either side: give the processor away for a tick.
            delayTicks(1);
        }
    }
}
