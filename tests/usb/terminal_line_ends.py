#!/usr/bin/env python3
"""The unit's shell on a real terminal (a pseudo-terminal with the usual output
processing, as an xterm has): every line ends in exactly one "\r\n" on the
screen, never "\r\r\n", and a bare carriage return the unit sends stays one."""
import os
import pty
import subprocess
import sys
import tempfile
import termios

twp = sys.argv[1]
master, slave = pty.openpty()
attrs = termios.tcgetattr(slave)
attrs[1] |= termios.OPOST | termios.ONLCR   # what a terminal does by default
# What is typed before the unit starts reaches it as typed (the unit puts the
# terminal in this input mode itself once it runs).
attrs[0] &= ~termios.ICRNL
attrs[3] &= ~(termios.ECHO | termios.ICANON)
termios.tcsetattr(slave, termios.TCSANOW, attrs)
with tempfile.TemporaryDirectory() as data:
    # Enter (the welcome text), then the version command, typed before the unit
    # starts reading: the terminal keeps them.
    os.write(master, b"\rversion\r")
    unit = subprocess.Popen([twp, "--clock", "fast", "--for", "2", "--data", data],
                            stdin=slave, stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    screen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        screen += chunk
    unit.wait()
if b"\r\r\n" in screen:
    sys.exit(f"a line ends in \\r\\r\\n on the terminal: {screen[:200]!r}")
if b'major="2";minor="8";bugfix="2"' not in screen or screen.count(b"\r\n") < 5:
    sys.exit(f"the shell did not answer on the terminal: {screen[:300]!r}")
print("ok: one \\r\\n a line on the terminal")
