#!/usr/bin/env python3
"""A serial-port client against the unit's USB port on a pseudo-terminal.

Starts `twp --usb pty:LINK` in a fresh directory, opens LINK as a host program
opens a serial port (with the pyserial library when it is installed, else with
termios), sends an empty line and reads the welcome text and the prompt, then
sends {"hb":null} and reads the {"hb":N} reply. Every wait has a time limit;
the unit is always stopped at the end.

    serial_client.py [PATH/TO/twp]     (default: $TWP_BIN_DIR/app/twp, build/app/twp)

Exit code 0 when the unit answered as it should, 1 when not, 77 when there is
no twp binary to run.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WELCOME = "Welcome to Trackwright/Pro : Firmware Version 2.8.2\r\n"
PROMPT = "Trackwright/Pro > "
HEARTBEAT = re.compile(r'\{"hb":null\}\r\n\{"hb":(\d+)\}\r\n')
BAUD = 115200


class TermiosPort:
    """The few serial-port operations used here, on a raw termios descriptor."""

    def __init__(self, path):
        import termios

        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        attrs = termios.tcgetattr(self.fd)
        attrs[0] = 0  # iflag: no input translation
        attrs[1] = 0  # oflag: no output processing
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[3] = 0  # lflag: raw, no echo
        attrs[4] = attrs[5] = termios.B115200
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def write(self, data):
        os.write(self.fd, data)

    def read_some(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return b""
        try:
            return os.read(self.fd, 4096)
        except BlockingIOError:
            return b""

    def close(self):
        os.close(self.fd)


class PyserialPort:
    def __init__(self, path):
        import serial

        self.port = serial.Serial(path, BAUD, timeout=0.1)

    def write(self, data):
        self.port.write(data)
        self.port.flush()

    def read_some(self, seconds):
        self.port.timeout = seconds
        return self.port.read(4096)

    def close(self):
        self.port.close()


def open_port(path):
    try:
        import serial  # noqa: F401
    except ImportError:
        return TermiosPort(path), "termios"
    return PyserialPort(path), "pyserial"


def read_until(port, got, done, seconds):
    """Reads into `got` (a bytearray) until done(text) or `seconds` pass."""
    end = time.monotonic() + seconds
    while not done(got.decode("latin-1")):
        left = end - time.monotonic()
        if left <= 0:
            return False
        got.extend(port.read_some(min(left, 0.2)))
    return True


def twp_binary(argv):
    if len(argv) > 1:
        return argv[1]
    base = os.environ.get("TWP_BIN_DIR") or "build"
    return os.path.join(base, "app", "twp")


def stop(unit):
    if unit.poll() is None:
        unit.send_signal(signal.SIGTERM)
        try:
            unit.wait(10)
        except subprocess.TimeoutExpired:
            unit.kill()
            unit.wait()


def run(binary, workdir):
    link = os.path.join(workdir, "twp-usb")
    with open(os.path.join(workdir, "twp.err"), "wb") as err:
        unit = subprocess.Popen(
            [binary, "--data", os.path.join(workdir, "data"), "--usb", "pty:" + link,
             "--clock", "realtime"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    try:
        end = time.monotonic() + 20
        while not os.path.exists(link):
            if unit.poll() is not None or time.monotonic() > end:
                print("FAIL: the unit offered no port at", link)
                return 1
            time.sleep(0.05)
        port, kind = open_port(link)
        try:
            got = bytearray()
            port.write(b"\r")
            if not read_until(port, got, lambda t: WELCOME in t and t.endswith(PROMPT), 20):
                print("FAIL: no welcome text and prompt after an empty line:", repr(bytes(got)))
                return 1
            got = bytearray()
            port.write(b'{"hb":null}\r')
            if not read_until(port, got, lambda t: HEARTBEAT.search(t), 20):
                print("FAIL: no heartbeat reply:", repr(bytes(got)))
                return 1
            print("ok: welcome, prompt and heartbeat (%s) through %s" %
                  (HEARTBEAT.search(got.decode("latin-1")).group(1), kind))
            return 0
        finally:
            port.close()
    finally:
        stop(unit)


def main(argv):
    binary = twp_binary(argv)
    if not os.access(binary, os.X_OK):
        print("SKIP: no twp binary at", binary)
        return 77
    workdir = tempfile.mkdtemp(prefix="twp-serial-")
    try:
        return run(binary, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
