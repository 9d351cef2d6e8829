// A pseudo-terminal for a board endpoint: the unit's side holds the master; a
// program on the host opens the slave as it would open the real port.
#pragma once

#include <string>

struct HostPty {
    int master = -1;
    std::string slavePath;
};

// Opens a raw pseudo-terminal, or takes over the one an earlier process of the
// unit passed in the hidden option `hiddenName` (a unit reset). The master stays
// open across the reset (the option is registered again). `link`, when not
// empty, becomes a symbolic link to the slave. The slave path is printed on
// stderr as "twp: <what> at <path>". false with *error set on failure.
bool host_pty_open(HostPty *pty, const char *what, const char *link, const char *hiddenName,
                   std::string *error);
// Drops the bytes the unit wrote that no program read (called when the program
// at the far end closes the slave, so the next opener starts clean, as with a
// freshly plugged serial device).
void host_pty_discard_unread(const HostPty *pty);
// 1 while some program holds the slave open, else 0.
int host_pty_slave_open(const HostPty *pty);
