"""twp-server's intake: the units' TCP connections, their authentication and
their records.

Design
- One `Intake` per process owns a listening socket (several processes share
  the port through SO_REUSEPORT), the connections accepted on it, the units
  authenticated on them and their record files. Whatever the rest of the
  server needs (log lines, a unit coming and going, its latest values, its
  replies) goes to a `hub`: the server itself when the intake runs in its
  process, a pipe to it when the intake is a worker process (`worker_main`).
- Connections are asyncio protocols reading whole lines; a record is parsed
  once, decoded into the unit's current channel values, appended to the unit's
  record buffer and, with a broker, published.
- Nothing a peer sends can stop the loop: descriptor exhaustion is met by
  refusing (or, for connections still silent, evicting the oldest), malformed
  authentication is counted as rejected, wrong ids are limited per address, and
  refusals are logged once per address and reason, then in one line every
  `REFUSAL_WINDOW_S` seconds.

Invariants
- A device id is never logged, stored or sent anywhere; ids are compared in
  constant time against every known id.
- A record file only ever gets whole lines (os.write of whole lines to an
  O_APPEND descriptor), so two processes briefly holding the same unit never
  interleave inside a line.
- Unit-supplied text reaches the hub's log only through `shown()`/`field()`.
"""

import asyncio
import errno
import hmac
import json
import math
import os
import signal
import socket
import sys
import time

from twp_console import field, shown

AUTH_OK = b'{"status":"ok"}\n'
MAX_LINE = 64 * 1024          # a record of 320 channels with their description fits
AUTH_MAX_LINE = 1024          # the unit's authentication line is ~120 bytes
AUTH_WAIT_S = 30
REFUSAL_WINDOW_S = 10
FLUSH_BYTES = 32 * 1024
# Wrong ids an address may try at once, and how many more it earns a second.
WRONG_ID_BURST = 10
WRONG_ID_PER_S = 1.0
# A silent connection at least this old may be evicted to make room.
EVICT_AGE_S = 1.0
PARSE_ERRORS = (ValueError, RecursionError)  # UnicodeDecodeError is a ValueError


def _no_constant(name):
    raise ValueError(f"{name} is not JSON")


def _finite(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"{text} is out of range")
    return value


def strict_loads(text):
    """json.loads for what peers send: NaN, Infinity and numbers past the
    float range (which json.loads takes) are refused as not JSON, so nothing
    the server passes on (dashboard, broker, record files) holds them. Bytes
    are UTF-8: json.loads would take bytes that start with a NUL as UTF-16 or
    UTF-32 (00 33 reads as 3), and the line would be stored as it came."""
    if isinstance(text, (bytes, bytearray)):
        text = text.decode("utf-8")
    return json.loads(text, parse_constant=_no_constant, parse_float=_finite)


def raise_descriptor_limit():
    """Soft descriptor limit up to the hard one: each unit needs two."""
    try:
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < hard:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        return resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    except (ImportError, ValueError, OSError):
        return None


class UnitState:
    """What the server knows of one unit's stream, decoded from its records."""

    def __init__(self, name, sn=""):
        self.name = name
        self.sn = sn
        self.meta = []        # [[name, units, precision], ...] in record order
        self.values = []
        self.index = {}
        self.records = 0
        self.gaps = 0
        self.last_t = None
        self.laps = {"count": None, "last": None, "best": None, "pred": None}
        self.started = time.monotonic()
        self.changed = False
        self.meta_changed = False

    def take_record(self, s):
        t = s.get("t")
        if isinstance(t, int):
            if self.last_t is not None and t != self.last_t + 1 and t != 0:
                self.gaps += 1
            self.last_t = t
        meta = s.get("meta")
        if isinstance(meta, list):
            self.set_meta(meta)
        d = s.get("d")
        if isinstance(d, list) and self.meta:
            self.set_values(d)
        self.records += 1
        self.changed = True

    def set_meta(self, meta):
        described = [[m.get("nm"), m.get("ut"), m.get("prec")] if isinstance(m, dict)
                     else [None, None, None] for m in meta]
        if described != self.meta:
            self.meta = described
            self.values = [None] * len(described)
            self.index = {m[0]: i for i, m in enumerate(described) if isinstance(m[0], str)}
            self.meta_changed = True

    def set_values(self, d):
        n = len(self.meta)
        words = max(1, (n + 31) // 32)
        if len(d) < words:
            return
        given = len(d) - words
        if given == n:
            self.values = d[:given]    # every channel populated: the common case
        else:
            j = 0
            for w in range(words):
                mask = d[given + w]
                if not isinstance(mask, int):
                    return
                while mask and j < given:
                    low = mask & -mask
                    i = 32 * w + low.bit_length() - 1
                    if i >= n:
                        break
                    self.values[i] = d[j]
                    j += 1
                    mask ^= low
        self.take_laps()

    def value(self, name):
        i = self.index.get(name)
        v = self.values[i] if i is not None else None
        return v if isinstance(v, (int, float)) and not isinstance(v, bool) else None

    def take_laps(self):
        laps = self.laps
        count, last = self.value("LapCount"), self.value("LapTime")
        if count is not None:
            laps["count"] = count
            if count > 0 and last is not None and last > 0 and last != laps["last"]:
                laps["last"] = last
                if laps["best"] is None or last < laps["best"]:
                    laps["best"] = last
        pred = self.value("PredTime")
        if pred is not None:
            laps["pred"] = pred if pred > 0 else None

    def counters(self):
        elapsed = max(time.monotonic() - self.started, 1e-6)
        return {"name": self.name, "sn": self.sn, "records": self.records,
                "gaps": self.gaps, "t": self.last_t, "channels": len(self.meta),
                "rate": round(self.records / elapsed, 1)}

    def snapshot(self, full):
        """Counters, the description when it changed (or `full` is "all")
        and, with `full`, the channel values and laps."""
        snap = self.counters()
        if self.meta_changed or full == "all":
            snap["meta"] = self.meta
            self.meta_changed = False
        if full:
            snap["values"] = self.values
            snap["laps"] = dict(self.laps)
        self.changed = False
        return snap


def summary_line(c):
    sn = f" sn={field(c['sn'])}" if c.get("sn") else ""
    return (f"{c['name']} records={c['records']} rate={c['rate']:.1f}/s t={c['t']} "
            f"channels={c['channels']} gaps={c['gaps']}{sn}")


class Refusals:
    """Refused connections, logged once per address and reason, then counted."""

    def __init__(self, log):
        self.log = log
        self.window = {}        # address -> {reason: count}
        self.seen = set()       # (address, reason) logged in this window
        self.total = 0

    def note(self, addr, port, reason):
        self.total += 1
        if (addr, reason) not in self.seen and len(self.seen) < 1000:
            self.seen.add((addr, reason))
            self.log(f"rejected a unit from {addr}:{port}: {reason}")
            return
        counts = self.window.setdefault(addr, {})
        counts[reason] = counts.get(reason, 0) + 1

    def flush(self):
        for addr, counts in sorted(self.window.items()):
            detail = ", ".join(f"{reason} {n}" for reason, n in sorted(counts.items()))
            self.log(f"rejected {sum(counts.values())} more connections from {addr} "
                     f"in {REFUSAL_WINDOW_S} s: {detail}")
        self.window.clear()
        self.seen.clear()


class WrongIdGate:
    """Per address: a few wrong ids at once, then one a second. An address
    out of attempts is refused before its id is even looked at."""

    def __init__(self, burst=WRONG_ID_BURST, per_s=WRONG_ID_PER_S):
        self.burst, self.per_s = burst, per_s
        self.buckets = {}     # address -> [tokens, when]

    def _tokens(self, addr, now):
        b = self.buckets.get(addr)
        if b is None:
            return self.burst
        return min(self.burst, b[0] + (now - b[1]) * self.per_s)

    def allows(self, addr):
        return self._tokens(addr, time.monotonic()) >= 1

    def wrong(self, addr):
        now = time.monotonic()
        self.buckets[addr] = [self._tokens(addr, now) - 1, now]

    def prune(self):
        now = time.monotonic()
        for addr in [a for a in self.buckets if self._tokens(a, now) >= self.burst]:
            del self.buckets[addr]


class Connection(asyncio.Protocol):
    """One TCP connection: authentication first, then the unit's lines."""

    def __init__(self, intake):
        self.intake = intake
        self.buf = bytearray()
        self.unit = None
        self.transport = None
        self.skipping = False
        self.done = False
        self.addr, self.port = "?", 0
        self.timer = None

    # asyncio.Protocol
    def connection_made(self, transport):
        self.transport = transport
        peer = transport.get_extra_info("peername")
        if peer:
            self.addr, self.port = peer[0], peer[1]
        self.intake.pending[self] = time.monotonic()
        self.timer = asyncio.get_running_loop().call_later(AUTH_WAIT_S, self.auth_timeout)

    def data_received(self, data):
        buf = self.buf
        buf += data
        start = 0
        while not self.done:
            end = buf.find(b"\n", start)
            if end < 0:
                break
            line = bytes(buf[start:end])
            start = end + 1
            if self.skipping:
                self.skipping = False
            elif self.unit is None:
                self.authenticate(line)
            else:
                self.intake.take(self.unit, line)
        if self.done:
            return
        del buf[:start]
        if self.unit is None and len(buf) > AUTH_MAX_LINE:
            self.refuse("malformed authentication (too long)")
        elif len(buf) > MAX_LINE:
            buf.clear()
            self.skipping = True
            self.intake.unit_note(self.unit, "a line over 64 KB (dropped)")

    def connection_lost(self, exc):
        self.done = True
        if self.timer:
            self.timer.cancel()
        self.intake.pending.pop(self, None)
        if self.unit is not None:
            self.intake.unit_gone(self.unit)

    # authentication
    def auth_timeout(self):
        if self.unit is None and not self.done:
            self.refuse(f"no authentication within {AUTH_WAIT_S} s")

    def refuse(self, reason):
        self.done = True
        self.intake.pending.pop(self, None)
        self.intake.rejected += 1
        self.intake.refusals.note(self.addr, self.port, reason)
        self.transport.abort()

    def authenticate(self, line):
        text = line.strip()
        if not text:
            return
        intake = self.intake
        if not intake.gate.allows(self.addr):
            return self.refuse("too many wrong ids from this address")
        try:
            msg = strict_loads(text)
        except PARSE_ERRORS:
            return self.refuse("malformed authentication")
        auth = msg.get("auth") if isinstance(msg, dict) and len(msg) == 1 else None
        device_id = auth.get("deviceId") if isinstance(auth, dict) else None
        if not isinstance(device_id, str):
            return self.refuse("malformed authentication")
        name = intake.device_name(device_id)
        if name is None:
            intake.gate.wrong(self.addr)
            return self.refuse("unknown device id")
        sn = auth.get("sn")
        intake.accept(self, name, sn if isinstance(sn, str) else "")


class Unit:
    """An authenticated connection: its state, record file and buffer."""

    __slots__ = ("conn", "state", "fd", "path", "pending", "pending_bytes", "bad", "notes",
                 "key", "topic")

    def __init__(self, conn, state, fd, path, key, topic):
        self.conn, self.state, self.fd, self.path = conn, state, fd, path
        self.pending, self.pending_bytes, self.bad, self.notes = [], 0, 0, set()
        self.key, self.topic = key, topic

    def flush(self):
        if not self.pending or self.fd is None:
            return
        data = b"".join(self.pending)
        self.pending.clear()
        self.pending_bytes = 0
        try:
            while data:
                data = data[os.write(self.fd, data):]
        except OSError:
            pass


class Intake:
    def __init__(self, devices, record_dir, hub, publisher=None, worker=0, workers=1):
        self.devices = {name: device_id.encode("utf-8", "surrogatepass")
                        for name, device_id in devices.items()}
        self.record_dir = record_dir
        self.hub = hub
        self.publisher = publisher
        self.worker = worker
        self.units = {}           # name -> Unit
        self.pending = {}         # unauthenticated Connection -> accepted at
        self.rejected = 0
        self.refusals = Refusals(hub.log)
        # The kernel spreads an address's connections over the workers: each
        # gives it its share of the attempts, so that together they allow as
        # many as one process would.
        self.gate = WrongIdGate(max(1, WRONG_ID_BURST // workers), WRONG_ID_PER_S / workers)
        self.watching = False
        self.keys = 0
        self.reserve = None
        self.out_of_fds = False
        self.refused_no_fd = 0
        self.loop = None
        self.sock = None

    # ids
    def device_name(self, device_id):
        given = device_id.encode("utf-8", "surrogatepass")
        found = None
        for name, known in self.devices.items():
            # Every id is compared, in constant time, whatever matched before.
            if hmac.compare_digest(known, given):
                found = name
        return found

    # listening
    def listen(self, sock):
        self.loop = asyncio.get_running_loop()
        self.sock = sock
        sock.setblocking(False)
        self.reserve_fd()
        self.loop.add_reader(sock.fileno(), self.on_acceptable)
        self.loop.create_task(self.ticker())

    def reserve_fd(self):
        if self.reserve is None:
            try:
                self.reserve = os.open(os.devnull, os.O_RDONLY)
            except OSError:
                self.reserve = None

    def on_acceptable(self):
        for _ in range(64):
            try:
                conn, _ = self.sock.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError as e:
                if e.errno in (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM):
                    return self.no_descriptor(e)
                if e.errno in (errno.ECONNABORTED, errno.EPROTO, errno.EPERM):
                    continue
                raise
            if self.out_of_fds:
                self.out_of_fds = False
                self.hub.log(f"twp-server: accepting connections again "
                             f"({self.refused_no_fd} refused while out of descriptors)")
            self.start(conn)

    def start(self, conn):
        conn.setblocking(False)
        try:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        self.loop.create_task(self.loop.connect_accepted_socket(lambda: Connection(self), conn))

    def no_descriptor(self, error):
        """Out of descriptors: take the waiting connection on the reserve
        descriptor, and keep it in place of the oldest silent connection or
        refuse it; with no reserve, stop accepting for a moment."""
        if not self.out_of_fds:
            self.out_of_fds = True
            self.hub.log(f"twp-server: out of file descriptors ({os.strerror(error.errno)}): "
                         "refusing new connections, evicting silent ones")
        if self.reserve is None:
            self.loop.remove_reader(self.sock.fileno())
            self.loop.call_later(0.1, self.resume_accepting)
            return
        os.close(self.reserve)
        self.reserve = None
        try:
            conn, _ = self.sock.accept()
        except OSError:
            conn = None
        oldest = next(iter(self.pending), None)
        if conn is not None:
            if oldest is not None and time.monotonic() - self.pending[oldest] >= EVICT_AGE_S:
                oldest.refuse("evicted: out of descriptors, silent since it connected")
                self.start(conn)
            else:
                self.refused_no_fd += 1
                conn.close()
        # The evicted connection's descriptor is freed on the loop's next pass.
        self.loop.remove_reader(self.sock.fileno())
        self.loop.call_later(0.02, self.resume_accepting)

    def resume_accepting(self):
        self.reserve_fd()
        self.loop.add_reader(self.sock.fileno(), self.on_acceptable)

    # units
    def accept(self, conn, name, sn):
        old = self.units.get(name)
        if old is not None:
            self.hub.log(f"{name}: a new connection replaces the old one")
            self.drop_unit(old)
        path = os.path.join(self.record_dir, f"{name}.jsonl")
        try:
            fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        except OSError as e:
            conn.refuse(f"{name}: the record file cannot be opened ({os.strerror(e.errno)})")
            return
        self.pending.pop(conn, None)
        if conn.timer:
            conn.timer.cancel()
        self.keys += 1
        key = f"{self.worker}.{self.keys}"
        topic = self.publisher.topic(name) if self.publisher else None
        unit = Unit(conn, UnitState(name, sn), fd, path, key, topic)
        conn.unit = unit
        self.units[name] = unit
        conn.transport.write(AUTH_OK)
        sn_text = f" (sn={field(sn)})" if sn else ""
        self.hub.log(f"{name}: accepted{sn_text} from {conn.addr}:{conn.port}, "
                     f"recording to {path}")
        self.hub.unit_up(key, name, sn, f"{conn.addr}:{conn.port}")
        if self.publisher:
            self.publisher.state(name, True, sn)

    def drop_unit(self, unit):
        """Closes a unit's connection; connection_lost then reports it gone."""
        unit.conn.transport.close()
        self.unit_gone(unit)

    def unit_gone(self, unit):
        name = unit.state.name
        if unit.fd is None:
            return
        unit.flush()
        os.close(unit.fd)
        unit.fd = None
        if self.units.get(name) is unit:
            del self.units[name]
            if self.publisher:
                self.publisher.state(name, False, unit.state.sn)
        counters = unit.state.counters()
        self.hub.log(f"{name}: disconnected; {summary_line(counters)}")
        self.hub.unit_down(unit.key, name, counters)

    def unit_note(self, unit, what):
        """A unit's odd line, logged once per kind and then counted."""
        unit.bad += 1
        if what not in unit.notes:
            unit.notes.add(what)
            self.hub.log(f"{unit.state.name}: {what}")

    def take(self, unit, line):
        text = line.strip()
        if not text:
            return
        try:
            msg = strict_loads(text)
        except PARSE_ERRORS:
            return self.unit_note(unit, f"not JSON: {shown(text[:80])} (further ones counted)")
        arrival = time.time()
        s = msg.get("s") if isinstance(msg, dict) else None
        if isinstance(s, dict):
            unit.state.take_record(s)
            if unit.topic is not None and "meta" in s:
                self.publisher.meta(unit.state.name, s["meta"])
        else:
            self.hub.reply(unit.state.name, shown(text))
        if b"\r" in text:
            # Kept as one line for readers that also end lines at a carriage return.
            text = json.dumps(msg, separators=(",", ":")).encode()
        stored = b'{"arrival":%.3f,"msg":%s}' % (arrival, text)
        unit.pending.append(stored + b"\n")
        unit.pending_bytes += len(stored) + 1
        if unit.pending_bytes >= FLUSH_BYTES:
            unit.flush()
        if unit.topic is not None:
            self.publisher.publish(unit.topic, stored)

    def request(self, name, payload):
        """A request from the broker for a unit, sent on when the unit is here."""
        if name not in self.units:
            return
        try:
            text = payload.decode("utf-8")
            strict_loads(text)
        except PARSE_ERRORS:
            return self.hub.log(f"{name}: a request from the broker is not JSON (ignored)")
        text = text.strip()
        if "\n" in text or "\r" in text:
            return self.hub.log(f"{name}: a request from the broker is not one line (ignored)")
        self.hub.log(f"{name}: request from the broker: {shown(text)}")
        self.send(name, text.encode())

    # from the hub
    def send(self, name, request):
        unit = self.units.get(name)
        if unit is None:
            return False
        unit.conn.transport.write(request + b"\r\n")
        return True

    def close(self, name, key=None):
        unit = self.units.get(name)
        if unit is not None and (key is None or unit.key == key):
            self.drop_unit(unit)

    async def ticker(self):
        """Unit updates to the hub, record files flushed, refusals summed up."""
        last_flush = last_refusals = time.monotonic()
        reported_rejected = 0
        while True:
            await asyncio.sleep(0.1 if self.watching else 0.5)
            now = time.monotonic()
            changed = [u.state.snapshot(self.watching) for u in self.units.values()
                       if u.state.changed]
            if changed:
                self.hub.unit_updates(changed)
            if self.rejected != reported_rejected:
                reported_rejected = self.rejected
                self.hub.rejected(self.rejected)
            if now - last_flush >= 1.0:
                last_flush = now
                for unit in self.units.values():
                    unit.flush()
            if now - last_refusals >= REFUSAL_WINDOW_S:
                last_refusals = now
                self.refusals.flush()
                self.gate.prune()


def listening_socket(bind, port, reuse_port=False):
    family = socket.AF_INET6 if ":" in bind else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if reuse_port:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind((bind, port))
    return sock


# ---- intake worker process: the hub is a pipe to the server ----

class PipeHub:
    """The hub of a worker: events as JSON lines on the pipe to the server.
    Updates are dropped, not queued, while the server does not keep up."""

    def __init__(self, writer):
        self.writer = writer

    def _send(self, event, essential=True):
        if self.writer.transport.is_closing():
            return          # the server is gone; the worker is ending
        if not essential and self.writer.transport.get_write_buffer_size() > 4 << 20:
            return
        self.writer.write(json.dumps(event, separators=(",", ":")).encode() + b"\n")

    def log(self, text):
        self._send({"ev": "log", "text": text})

    def unit_up(self, key, name, sn, peer):
        self._send({"ev": "up", "key": key, "name": name, "sn": sn, "peer": peer})

    def unit_down(self, key, name, counters):
        self._send({"ev": "down", "key": key, "name": name, "counters": counters})

    def unit_updates(self, snaps):
        self._send({"ev": "updates", "units": snaps}, essential=False)

    def reply(self, name, text):
        self._send({"ev": "reply", "name": name, "text": text})

    def rejected(self, count):
        self._send({"ev": "rejected", "count": count})


async def worker_async(fd):
    reader, writer = await asyncio.open_unix_connection(sock=socket.socket(fileno=fd),
                                                        limit=16 << 20)
    config = json.loads(await reader.readline())
    hub = PipeHub(writer)
    publisher = None
    if config.get("mqtt"):
        from twp_mqtt import Publisher
        publisher = Publisher(config["mqtt"], config["topic"], hub.log, f"w{config['worker']}",
                              (lambda n, p: intake.request(n, p)) if config.get("requests")
                              else None)
    intake = Intake(config["devices"], config["record_dir"], hub, publisher, config["worker"],
                    config["workers"])
    sock = listening_socket(config["bind"], config["port"], reuse_port=True)
    sock.listen(4096)
    intake.listen(sock)
    hub._send({"ev": "ready"})
    stop = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().add_signal_handler(
        signal.SIGTERM, lambda: stop.done() or stop.set_result(None))
    try:
        while True:
            read = asyncio.ensure_future(reader.readline())
            await asyncio.wait([read, stop], return_when=asyncio.FIRST_COMPLETED)
            if stop.done():
                read.cancel()
                break
            try:
                line = read.result()
            except (ConnectionError, asyncio.IncompleteReadError):
                break       # the server is gone
            if not line:
                break       # the server is gone or ends this worker
            cmd = json.loads(line)
            if cmd["cmd"] == "send":
                intake.send(cmd["name"], cmd["request"].encode())
            elif cmd["cmd"] == "close":
                intake.close(cmd["name"], cmd.get("key"))
            elif cmd["cmd"] == "watch":
                intake.watching = cmd["on"]
    finally:
        for unit in list(intake.units.values()):
            unit.flush()
        if publisher:
            publisher.stop()
            await asyncio.sleep(0)    # lets the last packets out


def worker_main(fd):
    # Ctrl-C reaches the whole process group: the server ends its workers itself
    # (by closing their pipes), so that each flushes its record files first.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    raise_descriptor_limit()
    try:
        asyncio.run(worker_async(fd))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    worker_main(int(sys.argv[1]))
