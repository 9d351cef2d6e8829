#!/usr/bin/env python3
"""tests/emulated/run_firmware_check.py OUT_DIR BIN_DIR: the firmware on the
emulated board (the image scripts/emulate built in OUT_DIR), talked to over
its USB link on a pseudo-terminal as a host program would:
  - an empty line gives the welcome text; getVer a reply with major version 2;
    hb the heartbeat {"hb":N}; getMeta the channel list; getVer and getMeta
    the same replies as the host build's unit (BIN_DIR/app/twp) gives on a
    fresh data directory, but for the board's serial number;
  - a script uploaded with setScriptCfg runs: what it prints reaches the
    diagnostic log (viewLog);
  - a setting stored with flashCfg is there after a restart of the emulator,
    and the host build's unit (BIN_DIR/app/twp) reads it from the same
    flash.bin.
Exit status 77 (skipped) without the cross compiler or QEMU."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emulated_unit  # noqa: E402

# One full page: with the request around it, a line longer than the board's
# receive ring, so the link must hold bytes back rather than drop them.
# The tick rate in hexadecimal: the C library reads it with an allocation,
# which comes from the kernel heap.
SCRIPT = ('setTickRate(0x2)\nfunction onTick() println("hello from the emulated board") end\n--' +
          "padding " * 40)[:256]


def main():
    out = os.path.abspath(sys.argv[1])
    bin_dir = os.path.abspath(sys.argv[2])
    missing = emulated_unit.tools_missing()
    if missing:
        print(f"skipped: {missing} is not installed (scripts/setup installs it)")
        return 77
    work = tempfile.mkdtemp(prefix="twp-emulated-")
    data = os.path.join(work, "data")
    failures = []

    def check(ok, what):
        print(("ok " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    twp = os.path.join(bin_dir, "app", "twp")
    host_replies = {}
    if os.access(twp, os.X_OK):
        host = subprocess.run([twp, "--data", os.path.join(work, "host"), "--clock", "fast", "--for", "1"],
                              input='{"getVer":null}\r{"getMeta":null}\r', capture_output=True, text=True,
                              timeout=60)
        for line in host.stdout.replace("\r", "").split("\n"):
            if line.startswith('{"ver":') or line.startswith('{"meta":'):
                reply = json.loads(line)
                host_replies.update(reply)

    unit = emulated_unit.EmulatedUnit(out, data)
    try:
        check(unit.wait_welcome() is not None, "an empty line gives the welcome text")
        ver = unit.request({"getVer": None}, "ver")
        check(ver["ver"].get("major") == 2, "getVer gives major version 2")
        hb = unit.request({"hb": None}, "hb")
        check(isinstance(hb["hb"], int), "hb gives the heartbeat {\"hb\":N}")
        meta = unit.request({"getMeta": None}, "meta")
        names = [c["nm"] for c in meta["meta"]]
        check(names[:2] == ["Interval", "Utc"] and "Latitude" in names, "getMeta gives the channel list")
        if host_replies:
            check(meta["meta"] == host_replies.get("meta"), "getMeta gives the host build's reply")
            check(dict(ver["ver"], serial="") == dict(host_replies.get("ver", {}), serial=""),
                  "getVer gives the host build's reply but for the serial number")
        reply = unit.request({"setScriptCfg": {"data": SCRIPT, "page": 0, "mode": 2}}, "setScriptCfg")
        check(reply["setScriptCfg"].get("rc") == 1, "setScriptCfg takes the script")
        unit.command(b"")
        unit.clear()
        unit.send(b"viewLog")
        check(unit.wait_for(b"hello from the emulated board", 20) is not None,
              "the uploaded script runs and prints")
        unit.send(b"q")
        unit.quiet()
        reply = unit.request({"setTimerCfg": {"0": {"ppr": 4}}}, "setTimerCfg")
        reply = unit.request({"flashCfg": None}, "flashCfg")
        check(reply["flashCfg"].get("rc") == 1, "flashCfg stores the configuration")
    finally:
        unit.stop()

    unit = emulated_unit.EmulatedUnit(out, data)
    try:
        unit.wait_welcome()
        timer = unit.request({"getTimerCfg": 0}, "timerCfg")
        check(timer["timerCfg"]["0"].get("ppr") == 4, "the stored setting is there after a restart")
        unit.command(b"")
        unit.clear()
        unit.send(b"viewLog")
        check(unit.wait_for(b"hello from the emulated board", 20) is not None,
              "the stored script runs after a restart")
        unit.send(b"q")
    finally:
        unit.stop()

    if os.access(twp, os.X_OK):
        host = subprocess.run([twp, "--data", data, "--clock", "fast", "--for", "1"],
                              input='{"getTimerCfg":0}\r', capture_output=True, text=True, timeout=60)
        check(re.search(r'"timerCfg":\{"0":\{[^}]*"ppr":4', host.stdout) is not None,
              "the host build's unit reads the setting from the same flash.bin")
    if failures:
        print("kept for a look: " + work)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("the firmware answered on the emulated board's USB link")
    return 0


if __name__ == "__main__":
    sys.exit(main())
