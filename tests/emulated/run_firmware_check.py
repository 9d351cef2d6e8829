#!/usr/bin/env python3
"""tests/emulated/run_firmware_check.py OUT_DIR: builds the firmware for the
emulated board (scripts/emulate --build-only), boots it under QEMU's
lm3s6965evb and talks to it over the USB link (UART0): an empty line gives the
welcome text, {"getVer":null} a reply with the firmware's major version 2.
Exit status 77 (skipped) without the cross compiler or QEMU."""

import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-emulated"))
    for tool in ("arm-none-eabi-g++", "qemu-system-arm"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed (scripts/setup installs it)")
            return 77
    built = subprocess.run([os.path.join(ROOT, "scripts", "emulate"), "--build-only", "--out", out])
    if built.returncode != 0:
        return built.returncode
    qemu = subprocess.Popen(
        ["qemu-system-arm", "-M", "lm3s6965evb", "-nographic", "-monitor", "none",
         "-serial", "stdio", "-semihosting", "-icount", "shift=auto",
         "-kernel", os.path.join(out, "firmware.elf")],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    os.set_blocking(qemu.stdout.fileno(), False)
    seen = b""

    def wait_for(text, seconds):
        nonlocal seen
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            chunk = qemu.stdout.read()
            if chunk:
                seen += chunk
            if text in seen:
                return True
            if qemu.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def send(line):
        qemu.stdin.write(line + b"\r")
        qemu.stdin.flush()

    failures = []
    try:
        # An empty line gives the welcome text once the shell is up.
        welcomed = False
        for _ in range(30):
            send(b"")
            if wait_for(b"Welcome to Trackwright/Pro", 2):
                welcomed = True
                break
        if not welcomed:
            failures.append("an empty line gave no welcome text")
        else:
            wait_for(b"Trackwright/Pro > ", 5)
            seen = b""
            send(b'{"getVer":null}')
            if not wait_for(b'"major":2', 20):
                failures.append('getVer gave no reply with "major":2')
    finally:
        qemu.kill()
        qemu.wait()
    text = seen.decode(errors="replace").replace("\r", "")
    print(text[-2000:])
    for f in failures:
        print("FAIL " + f)
    if failures:
        return 1
    print("the firmware answered on the emulated board's USB link")
    return 0


if __name__ == "__main__":
    sys.exit(main())
