"""Helpers of the twp-session tests: running the program, and logging a session
on the whole unit with the drive simulator."""

import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(os.path.dirname(HERE), "twp-session")
REPO = os.path.dirname(os.path.dirname(HERE))
BIN_DIR = os.environ.get("TWP_BIN_DIR") or os.path.join(REPO, "build")


def run(*args, check=True):
    """Runs twp-session; returns (status, stdout, stderr)."""
    p = subprocess.run([sys.executable, PROGRAM] + [str(a) for a in args], capture_output=True, text=True, timeout=120)
    if check and p.returncode != 0:
        raise AssertionError("twp-session %s: status %d\n%s" % (" ".join(map(str, args)), p.returncode, p.stderr))
    return p.returncode, p.stdout, p.stderr


def temp_dir(case):
    d = tempfile.mkdtemp(prefix="twp-session-")
    case.addCleanup(shutil.rmtree, d, True)
    return d


def write(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


_sessions = {}
_dirs = []


def _cleanup():
    for d in _dirs:
        shutil.rmtree(d, True)


def logged_session(setting):
    """Logs a session of the drive simulator on the whole unit in fast mode.

    Returns (path of tw_0.log, the simulator's account of each lap as a dict), or
    raises unittest.SkipTest when twp or the account helper is not built."""
    if setting in _sessions:
        return _sessions[setting]
    twp = os.path.join(BIN_DIR, "app", "twp")
    account_tool = os.path.join(BIN_DIR, "session", "session_sim_account")
    for tool in (twp, account_tool):
        if not os.access(tool, os.X_OK):
            raise unittest.SkipTest("%s is not built" % tool)
    account = json.loads(subprocess.run([account_tool, setting], check=True, capture_output=True, text=True).stdout)
    if not account["laps"]:
        raise AssertionError("the simulator drives no lap with %s" % setting)
    end_s = account["laps"][-1]["start_s"] + account["laps"][-1]["time_s"]
    d = tempfile.mkdtemp(prefix="twp-session-unit-")
    if not _dirs:
        import atexit

        atexit.register(_cleanup)
    _dirs.append(d)
    scenario = os.path.join(d, "log.scenario")
    with open(scenario, "w") as f:
        f.write('0.5 usb {"log":1}\n%d usb {"log":0}\n' % (int(end_s) + 3))
    p = subprocess.run(
        [twp, "--clock", "fast", "--for", str(int(end_s) + 5), "--gps", setting, "--scenario", scenario,
         "--data", os.path.join(d, "data")],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=200,
    )
    if p.returncode != 0:
        raise AssertionError("twp exited with %d: %s" % (p.returncode, p.stderr))
    log = os.path.join(d, "data", "sdcard", "tw_0.log")
    if not os.path.exists(log):
        raise AssertionError("twp wrote no log file: %s" % p.stderr)
    _sessions[setting] = (log, account)
    return _sessions[setting]


@functools.lru_cache(maxsize=None)
def tool(name):
    return shutil.which(name)
