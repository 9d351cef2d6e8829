"""twp-session's log reader as a pyfuzz target: the input is a log file (tw_N.log).

Each input is written as a file and read by `twp-session laps LOG --json`,
`twp-session laps LOG --csv -` and `twp-session export LOG --csv FILE --gpx
FILE`, in this process (cli.main), as the program runs them.

Oracles: no exception leaves the program (every refusal is a LogError with its
message and status); the exit status is 0, 3 (not a unit log) or 4 (lacks what
was asked for), and a refusal says why on standard error; the lap table's JSON
is strict JSON (no NaN or Infinity); the GPX file is well-formed XML; every
row of a CSV output has the header's number of fields.
"""

import contextlib
import csv
import io
import json
import os
import shutil
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SESSION = os.path.join(HERE, "..", "..", "session")
sys.path.insert(0, SESSION)

from twp_session import cli  # noqa: E402
from pyfuzz import Fault  # noqa: E402

FILES = [os.path.join(SESSION, "twp_session", n)
         for n in ("logfile.py", "laps.py", "export.py", "analysis.py", "cli.py")]
DICTIONARY = [
    '"Interval"|"ms"|0|0|1', '"Utc"|"ms"|0|0|1', '"Latitude"|"Degrees"|-180.0|180.0|10',
    '"Longitude"|"Degrees"|-180.0|180.0|10', '"Speed"|"MPH"|0.0|150.0|10', '"LapCount"|""|0|0|10',
    '"LapTime"|"Min"|0.0|0.0|10', '"Sector"|""|0.0|0.0|10', '"SectorTime"|"Min"|0.0|0.0|1',
    '"CurrentLap"|""|0|0|10', '"GPSQual"|""|0|5|10', '"Distance"|"Miles"|0.0|0.0|10',
    '"PredTime"|"Min"|0.0|0.0|5', '"ElapsedTime"|"Min"|0.0|0.0|10', '"Altitude"|"Feet"|0.0|4000.0|10',
    ",", ",,", "\n", "\r\n", "-", "0.0", "1780308000000", "46.5", "-0.5", "9" * 30, "-0", "|",
]


def strict_json(text, what):
    def refuse(name):
        raise Fault("%s holds %s" % (what, name))

    try:
        json.loads(text, parse_constant=refuse)
    except ValueError as e:
        raise Fault("%s is not JSON (%s): %r" % (what, e, text[:300]))


def check_csv(text, what):
    rows = list(csv.reader(io.StringIO(text)))
    if rows and any(len(r) != len(rows[0]) for r in rows):
        raise Fault("%s has rows of another width than its header" % what)


def run(argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = cli.main(argv)
    if status not in (0, 3, 4):
        raise Fault("twp-session %s: exit status %r: %s" % (argv[0], status, err.getvalue()[:300]))
    if status != 0 and "twp-session: " not in err.getvalue():
        raise Fault("twp-session %s: refused without a message" % argv[0])
    return status, out.getvalue()


def one_input(data):
    d = tempfile.mkdtemp(prefix="twp-fuzz-session-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        log = os.path.join(d, "tw_0.log")
        with open(log, "wb") as f:
            f.write(data)
        status, text = run(["laps", log, "--json"])
        if status == 0:
            strict_json(text, "the lap table's JSON")
            status, text = run(["laps", log, "--csv", "-"])
            if status == 0:
                check_csv(text, "the lap table's CSV")
        csv_path, gpx_path = os.path.join(d, "out.csv"), os.path.join(d, "out.gpx")
        status, _ = run(["export", log, "--csv", csv_path, "--gpx", gpx_path])
        if status == 0:
            with open(csv_path, encoding="utf-8", newline="") as f:
                check_csv(f.read(), "the export's CSV")
            try:
                ElementTree.parse(gpx_path)
            except ElementTree.ParseError as e:
                raise Fault("the GPX export is not well-formed XML: %s" % e)
        elif status == 4:
            # No track: the CSV alone still exports.
            status, _ = run(["export", log, "--csv", csv_path])
            if status == 0:
                with open(csv_path, encoding="utf-8", newline="") as f:
                    check_csv(f.read(), "the export's CSV")
    finally:
        shutil.rmtree(d, ignore_errors=True)
