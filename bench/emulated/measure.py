#!/usr/bin/env python3
"""bench/emulated/measure.py [BUILD_DIR]: the figures README gives for the
firmware on the emulated board, from one run of this program (about five
minutes, in real time). It builds the image (scripts/emulate), then for the
instruction clocks --shift 4 (62.5 M instructions a second) and 5 (31.25 M):

  - boot time: from reset to the first reply on the USB link (the board's
    report, board.log; the host sends an empty line every 50 ms from the
    start);
  - free heap after start-up (the factory script) and with README's boost.lua
    (showStats);
  - the idle task's share of the processor (board.log, over 10 s) at the
    factory configuration, with the drive simulator on the GPS port, not
    logging and logging; and with every channel of the record (39) at 200 Hz
    (bench/gpssim/all_channels.scenario's requests), logging;
  - each task's fewest free stack words since reset after that run and after
    boost.lua (showTasks), and the main stack's (start-up and interrupts)
    bytes never used (board.log).
Each state is held SETTLE_S seconds before its idle share (the last 10 s of
the board's report) is read. boost.lua runs on a unit of its own (a fresh
data directory), from the factory configuration.

BUILD_DIR (default build) is the host build with twp and twp-gps-feed."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "emulated"))
import emulated_unit  # noqa: E402

SETTLE_S = int(os.environ.get("TWP_MEASURE_SETTLE", "25"))  # after each change, before the idle share is read
GPS = "sim:laps=0"


def boost_pages():
    """README's boost.lua, in the pages README uploads it in."""
    readme = open(os.path.join(ROOT, "README.md")).read()
    text = re.search(r"<!-- example boost file=boost.lua -->\n```lua\n(.*?)```", readme, re.S).group(1)
    pages = [text[i:i + 256] for i in range(0, len(text), 256)] or [""]
    return [{"setScriptCfg": {"data": p, "page": n, "mode": 2 if n == len(pages) - 1 else 1}}
            for n, p in enumerate(pages)]


def all_channel_requests():
    requests = []
    for line in open(os.path.join(ROOT, "bench", "gpssim", "all_channels.scenario")):
        if line.startswith("#") or not line.strip():
            continue
        _, kind, text = line.split(None, 2)
        if kind == "usb" and '"log"' not in text:
            requests.append(json.loads(text))
    return requests


def free_heap(unit):
    m = re.search(r"Free Memory : (\d+)", unit.command(b"showStats"))
    return int(m.group(1)) if m else None


def last_idle(data):
    lines = [l for l in open(os.path.join(data, "board.log")) if "idle" in l]
    m = re.search(r"idle ([\d.]+)% over the last", lines[-1]) if lines else None
    return float(m.group(1)) if m else None


def main_stack_untouched(data):
    m = re.findall(r"main stack (\d+) of (\d+) bytes never used", open(os.path.join(data, "board.log")).read())
    return [int(v) for v in m[-1]] if m else None


def boot_time(data):
    text = open(os.path.join(data, "board.log")).read()
    m = re.findall(r"first USB reply at ([\d.]+) s", text)
    return float(m[-1]) if m else None


def tasks(unit):
    for _ in range(3):
        unit.quiet()
        text = unit.command(b"showTasks")
        found = {m.group(3): int(m.group(2))
                 for m in re.finditer(r"^(\w)\t\d+\t(\d+)\t\d+\t(\S+)$", text, re.M)}
        if found:
            return found
    sys.stderr.write("measure: showTasks gave %r\n" % text[-200:])
    return found


def boot(out, data, shift, env):
    unit = emulated_unit.EmulatedUnit(out, data, gps=GPS, shift=shift, env=env)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not unit.wait_for(emulated_unit.WELCOME, 0.05):
        unit.send(b"")
    unit.quiet()
    return unit


def measure(out, work, shift, env):
    r = {}
    data = os.path.join(work, "shift%d" % shift)
    unit = boot(out, data, shift, env)
    try:
        r["boot_s"] = boot_time(data)
        time.sleep(SETTLE_S)
        r["heap_factory"] = free_heap(unit)
        r["idle_factory"] = last_idle(data)
        r["tasks_factory"] = tasks(unit)
        unit.request({"log": 1}, "log")
        time.sleep(SETTLE_S)
        r["idle_factory_logging"] = last_idle(data)
        unit.request({"log": 0}, "log")
        for req in all_channel_requests():
            unit.request(req, next(iter(req)))
        unit.request({"log": 1}, "log")
        time.sleep(SETTLE_S)
        r["idle_39ch"] = last_idle(data)
        r["heap_39ch_logging"] = free_heap(unit)
        unit.request({"log": 0}, "log")
        time.sleep(5)
        r["heap_39ch_after"] = free_heap(unit)
        # showTasks takes a 1 KB buffer from the heap: with no such block free
        # it says "Out of Memory!" and gives no figures (None then).
        r["tasks_39ch"] = tasks(unit) or None
        time.sleep(10)
        r["main_stack_untouched_of"] = main_stack_untouched(data)
    finally:
        unit.stop()
    # boost.lua on a unit of its own, from the factory configuration.
    unit = boot(out, data + "-boost", shift, env)
    try:
        for req in boost_pages():
            unit.request(req, "setScriptCfg")
        time.sleep(5)
        r["heap_boost"] = free_heap(unit)
        r["tasks_boost"] = tasks(unit)
    finally:
        unit.stop()
    return r


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    missing = emulated_unit.tools_missing()
    if missing:
        print("measure: %s is not installed (scripts/setup installs it)" % missing)
        return 77
    out = os.path.join(ROOT, "build-emulated")
    if emulated_unit.build(out) != 0:
        return 1
    env = dict(os.environ, TWP_GPS_FEED=os.path.join(build, "app", "twp-gps-feed"),
               TWP_HOST_UNIT=os.path.join(build, "app", "twp"))
    work = tempfile.mkdtemp(prefix="twp-emulated-measure-")
    results = {shift: measure(out, work, shift, env) for shift in (4, 5)}
    print(json.dumps(results, indent=1, sort_keys=True))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
