"""The firmware on the emulated board as a host program meets it: started with
scripts/emulate --usb pty:LINK (and --data, --gps, --shift as asked), its USB
link opened as a serial port. Every wait has a time limit; stop() ends the
emulator (and what it started).

Used by the checks in this directory and by tests/emulated/measure.py."""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WELCOME = b"Welcome to Trackwright/Pro"
PROMPT = b"Trackwright/Pro > "


def tools_missing():
    """The first missing tool's name, or None."""
    for tool in ("arm-none-eabi-g++", "arm-none-eabi-gcc", "qemu-system-arm"):
        if shutil.which(tool) is None:
            return tool
    return None


def build(out):
    """Cross-builds the image into OUT; the build's exit status."""
    return subprocess.run([os.path.join(ROOT, "scripts", "emulate"), "--build-only", "--out", out]).returncode


class EmulatedUnit:
    def __init__(self, out, data, gps=None, shift=None, env=None):
        self.data = data
        self.link = os.path.join(data + ".usb")
        args = [os.path.join(ROOT, "scripts", "emulate"), "--no-build", "--out", out, "--data", data,
                "--usb", "pty:" + self.link]
        if gps:
            args += ["--gps", gps]
        if shift is not None:
            args += ["--shift", str(shift)]
        if os.path.lexists(self.link):
            os.unlink(self.link)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, env=env, start_new_session=True)
        self.fd = None
        self.seen = b""
        deadline = time.monotonic() + 60
        while not os.path.lexists(self.link):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the emulator gave no USB link")
            time.sleep(0.05)
        self.fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        attrs = termios.tcgetattr(self.fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def read_some(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                chunk = os.read(self.fd, 4096)
            except (BlockingIOError, OSError):
                chunk = b""
            self.seen += chunk
            return chunk
        return b""

    def wait_for(self, pattern, seconds):
        """Reads until PATTERN (bytes or compiled regex) is in what came since the
        last clear(); the match, or None."""
        deadline = time.monotonic() + seconds
        while True:
            m = pattern.search(self.seen) if hasattr(pattern, "search") else (
                pattern if pattern in self.seen else None)
            if m:
                return m
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                return None
            self.read_some(min(left, 0.2))

    def clear(self):
        self.read_some(0)
        self.seen = b""

    def send(self, line):
        os.write(self.fd, (line if isinstance(line, bytes) else line.encode()) + b"\r")

    def wait_welcome(self, seconds=60):
        """Empty lines until the shell's welcome text; the seconds from the
        emulator's start, or None. Then waits until the shell has answered every
        line sent and is quiet."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.send(b"")
            if self.wait_for(WELCOME, 0.5):
                took = time.monotonic() - self.started
                self.quiet()
                return took
        return None

    def quiet(self, seconds=1.0, limit=30):
        """Reads until nothing came for SECONDS."""
        end = time.monotonic() + limit
        while time.monotonic() < end and self.read_some(seconds):
            pass

    def request(self, message, key, seconds=20):
        """Sends a JSON message, returns the decoded reply object holding KEY."""
        self.clear()
        text = json.dumps(message, separators=(",", ":")).encode()
        self.send(text)
        # In the shell the line is echoed first; in the API's mode it is not.
        reply = re.compile(rb'(\{"' + re.escape(key.encode()) + rb'":.*\})\r\n')
        deadline = time.monotonic() + seconds
        while True:
            for m in reply.finditer(self.seen):
                if m.group(1) != text:
                    return json.loads(m.group(1))
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                raise AssertionError("no reply with %s to %s; got %r" % (key, message, self.seen[-400:]))
            self.read_some(min(left, 0.2))

    def command(self, line, seconds=10):
        """A shell command; its text up to the next prompt."""
        self.clear()
        self.send(b"")  # back to the shell from the API's mode
        self.wait_for(PROMPT, seconds)
        self.clear()
        line = line if isinstance(line, bytes) else line.encode()
        self.send(line)
        # The command's own prompt: the one after its echoed line.
        self.wait_for(re.compile(re.escape(line) + rb"\r\n.*?" + re.escape(PROMPT), re.S), seconds)
        return self.seen.decode(errors="replace").replace("\r", "")

    def stop(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
