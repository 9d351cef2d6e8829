#!/usr/bin/env python3
"""tests/emulated/run_logging_check.py OUT_DIR BIN_DIR: 150 s of logging on
the emulated board (the image scripts/emulate built in OUT_DIR) with the drive
simulator on its GPS port: the log file sdcard/tw_0.log that logging writes
through semihosting holds laps that `twp-session laps` reads, each within one
GPS period of the simulator's own account (BIN_DIR/session/session_sim_account);
the board's report (board.log) shows the main stack never overran its room.
It runs in real time: about three minutes.
Exit status 77 (skipped) without the cross compiler or QEMU."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emulated_unit  # noqa: E402

# Two laps, leaving the grid at 20 s (the board has booted and logs by then).
SETTING = "sim:laps=2,go=20"
LOG_SECONDS = 150
# Half the last of the 4 decimals of a minute the lap time column holds.
MINUTE_ROUND_S = 0.00005 * 60


def main():
    out = os.path.abspath(sys.argv[1])
    bin_dir = os.path.abspath(sys.argv[2])
    missing = emulated_unit.tools_missing()
    if missing:
        print(f"skipped: {missing} is not installed (scripts/setup installs it)")
        return 77
    account_tool = os.path.join(bin_dir, "session", "session_sim_account")
    feed = os.path.join(bin_dir, "app", "twp-gps-feed")
    twp = os.path.join(bin_dir, "app", "twp")
    for tool in (account_tool, feed, twp):
        if not os.access(tool, os.X_OK):
            print(f"FAIL {tool} is not built")
            return 1
    account = json.loads(subprocess.run([account_tool, SETTING], check=True, capture_output=True,
                                         text=True).stdout)
    work = tempfile.mkdtemp(prefix="twp-emulated-log-")
    data = os.path.join(work, "data")
    env = dict(os.environ, TWP_GPS_FEED=feed, TWP_HOST_UNIT=twp)
    failures = []

    def check(ok, what):
        print(("ok " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    unit = emulated_unit.EmulatedUnit(out, data, gps=SETTING, env=env)
    try:
        check(unit.wait_welcome() is not None, "the board boots")
        reply = unit.request({"log": 1}, "log")
        check(reply["log"].get("rc") == 1, "logging starts")
        time.sleep(LOG_SECONDS)
        reply = unit.request({"log": 0}, "log")
        check(reply["log"].get("rc") == 1, "logging stops")
        time.sleep(2)
    finally:
        unit.stop()

    report = open(os.path.join(data, "board.log")).read()
    stack = re.findall(r"main stack (\d+) of \d+ bytes never used", report)
    check(bool(stack) and int(stack[-1]) > 0,
          "the main stack (start-up and interrupts) kept within its room: %s bytes never used" %
          (stack[-1] if stack else "?"))
    log = os.path.join(data, "sdcard", "tw_0.log")
    check(os.path.exists(log), "logging wrote sdcard/tw_0.log")
    if os.path.exists(log):
        session = subprocess.run([os.path.join(emulated_unit.ROOT, "session", "twp-session"), "laps", log,
                                  "--json"], capture_output=True, text=True)
        check(session.returncode == 0, "twp-session laps reads the log file: " + session.stderr.strip())
        if session.returncode == 0:
            table = json.loads(session.stdout)
            expected = account["laps"]
            period = account["period_s"] + MINUTE_ROUND_S
            print("laps: " + ", ".join("%.3f" % l["time_s"] for l in table["laps"]) +
                  " (the simulator's: " + ", ".join("%.3f" % l["time_s"] for l in expected) + ")")
            check(table["lap_count"] == len(expected), "every lap of the drive is in the log")
            for got, want in zip(table["laps"], expected):
                check(abs(got["time_s"] - want["time_s"]) <= period,
                      "lap %d within one GPS period of the simulator's" % got["lap"])
    if failures:
        print("kept for a look: " + work)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
