"""twp-server's TCP input as a pyfuzz target: what units send on their connections.

An input is what one or more connections send: connections are separated by
the bytes FE FE, and each connection's bytes are delivered in pieces split at
FF (each piece one data_received). A connection whose first line is the
authentication line of the known device ("car7", id "id-car7") becomes a unit;
its lines are records and replies.

The intake runs in this process (LocalIntake, as `twp-server` without
--workers) with the real Hub; the dashboard's part is a browser that takes
every message the hub pushes. After the input, the units' updates go to the
hub as the ticker sends them, and a fresh connection authenticates.

Oracles: no exception leaves the intake or the hub; every message pushed to the
dashboard and every event an intake worker would send over its pipe is strict
JSON (no NaN or Infinity: a browser's JSON.parse refuses them); every log line
is printable (the unit's text only through shown()/field()); every line of a
record file is strict JSON of the form {"arrival":T,"msg":M}; the server writes
to a unit only its acceptance; and the fresh connection is accepted.
"""

import asyncio
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "twp-server")
sys.path.insert(0, SERVER)

import twp_intake  # noqa: E402
import twp_server  # noqa: E402
from pyfuzz import Fault  # noqa: E402

FILES = [os.path.join(SERVER, n) for n in ("twp_intake.py", "twp_server.py", "twp_console.py")]
DICTIONARY = [
    b'{"auth":{"deviceId":"id-car7","sn":"0001"}}\n', b'{"s":{"t":0,"meta":[', b'{"nm":"LapCount","ut":"","prec":0}',
    b'"d":[', b"]}}\n", b"NaN", b"Infinity", b"-Infinity", b"1e999", b'"\\u0000"', b'"\\ud800"', b"\r",
    b"\n", b"\xfe\xfe", b"\xff", b'{"hb":1}\n', b'"LapTime"', b'"PredTime"', b"4294967295", b"[[[[[[[[",
]

DEVICES = {"car7": "id-car7"}
GOOD_AUTH = b'{"auth":{"deviceId":"id-car7","sn":"0001"}}\n'


def strict(text, what):
    def refuse(name):
        raise Fault("%s holds %s: %r" % (what, name, text[:200]))

    try:
        return json.loads(text, parse_constant=refuse)
    except ValueError as e:
        raise Fault("%s is not JSON (%s): %r" % (what, e, text[:200]))


class Console:
    def __init__(self):
        self.lines = []

    def put(self, text):
        if any(ord(c) < 0x20 or ord(c) == 0x7F for c in text):
            raise Fault("a log line with a control character: %r" % text[:200])
        self.lines.append(text)


class Browser:
    """The dashboard as far as the hub sees it: each message pushed must be JSON."""

    def push(self, message):
        try:
            text = json.dumps(message, separators=(",", ":"), allow_nan=False)
        except ValueError as e:
            raise Fault("a dashboard message is not JSON (%s): %r" % (e, repr(message)[:200]))
        strict(text, "a dashboard message")


class Transport:
    def __init__(self, peer):
        self.peer = peer
        self.written = bytearray()
        self.closed = False

    def get_extra_info(self, name):
        return self.peer if name == "peername" else None

    def write(self, data):
        if self.closed:
            return
        self.written += data

    def close(self):
        self.closed = True

    def abort(self):
        self.closed = True


class Args:
    def __init__(self, record_dir):
        self.record_dir = record_dir


def check_pipe_events(intake):
    """What a worker's PipeHub would send for the units now: strict JSON."""
    for unit in intake.units.values():
        for full in (False, True, "all"):
            snap = unit.state.snapshot(full)
            try:
                text = json.dumps({"event": "updates", "snaps": [snap]}, separators=(",", ":"),
                                  allow_nan=False)
            except ValueError as e:
                raise Fault("a worker's update event is not JSON (%s): %r" % (e, repr(snap)[:200]))
            strict(text, "a worker's update event")
            unit.state.changed = True


async def session(data, record_dir):
    console = Console()
    hub = twp_server.Hub(console)
    hub.dashboard = Browser()
    local = twp_server.LocalIntake(hub, DEVICES, Args(record_dir), None)
    hub.intakes.append(local)
    intake = local.intake
    conns = []
    for n, part in enumerate(data.split(b"\xfe\xfe")):
        conn = twp_intake.Connection(intake)
        transport = Transport(("127.0.0.%d" % (n % 250 + 1), 40000 + n))
        conn.connection_made(transport)
        conns.append((conn, transport))
        for piece in part.split(b"\xff"):
            if conn.done:
                break
            conn.data_received(piece)
        changed = [u.state.snapshot(True) for u in intake.units.values() if u.state.changed]
        if changed:
            hub.unit_updates(changed)
        check_pipe_events(intake)
        hub.summaries(all_units=True)
        for unit in intake.units.values():
            unit.flush()
    for conn, transport in conns:
        if transport.written not in (b"", twp_intake.AUTH_OK):
            raise Fault("the server wrote a unit more than its acceptance: %r" % bytes(transport.written[:200]))
        conn.connection_lost(None)
    # Still answering: a fresh connection with the right id is accepted.
    conn = twp_intake.Connection(intake)
    transport = Transport(("127.0.1.1", 50000))
    conn.connection_made(transport)
    conn.data_received(GOOD_AUTH)
    if bytes(transport.written) != twp_intake.AUTH_OK:
        raise Fault("a fresh connection was not accepted after the input: %r" % bytes(transport.written))
    conn.connection_lost(None)
    for name in os.listdir(record_dir):
        with open(os.path.join(record_dir, name), "rb") as f:
            for line in f.read().split(b"\n")[:-1]:
                stored = strict(line.decode("utf-8", "surrogateescape"), "a record file line")
                if not isinstance(stored, dict) or set(stored) != {"arrival", "msg"}:
                    raise Fault("a record file line not of the form {arrival, msg}: %r" % line[:200])


_loop = asyncio.new_event_loop()


def one_input(data):
    record_dir = tempfile.mkdtemp(prefix="twp-fuzz-server-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        _loop.run_until_complete(session(data, record_dir))
    finally:
        shutil.rmtree(record_dir, ignore_errors=True)
