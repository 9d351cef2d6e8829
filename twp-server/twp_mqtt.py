"""twp-server's link to an MQTT broker (MQTT 3.1.1 over TCP, QoS 0).

Topics, under a prefix (default "twp"):
    PREFIX/NAME          every line a unit sends, as recorded:
                         {"arrival":EPOCH,"msg":{...}}
    PREFIX/NAME/meta     the unit's channel description ([{"nm":..,"ut":..},...]),
                         retained
    PREFIX/NAME/state    {"connected":true|false,"sn":"...","at":EPOCH}, retained
    PREFIX/NAME/request  (taken, with --mqtt-requests) a request for the unit; its
                         reply comes back on PREFIX/NAME like any line it sends

Design: the intake publishes from its event loop, so publishing must cost
little and never wait. `Publisher` is a small asyncio client of its own rather
than a general library: a record becomes one PUBLISH packet appended to a
buffer that is written once per pass of the loop, and when the broker falls
`BACKLOG` bytes behind (or is away) records are dropped for the broker, counted
and logged once per outage; they are still recorded to their files. It
reconnects by itself, with the retained topics sent again. Subscribers
(dashboards, recorders, tests) may use any MQTT client; `Subscriber` is the one
twp-server's own dashboard uses to work from the broker.
"""

import asyncio
import json
import os
import struct
import time

BACKLOG = 64 << 20       # bytes waiting for the broker before records are dropped for it
KEEPALIVE_S = 30
RETRY_S = (0.5, 1, 2, 5, 10)
MAX_PACKET = 1 << 20       # the largest packet taken from the broker


def broker_address(text):
    """"HOST", "HOST:PORT" or "[V6]:PORT" as [host, port]."""
    host, port = text, 1883
    if text.startswith("["):
        host, _, rest = text[1:].partition("]")
        if rest.startswith(":"):
            port = rest[1:]
    elif text.count(":") == 1:
        host, port = text.split(":")
    try:
        port = int(port)
    except ValueError:
        raise SystemExit(f"twp-server: bad broker address {text!r} (HOST[:PORT])")
    if not host or not 0 < port < 65536:
        raise SystemExit(f"twp-server: bad broker address {text!r} (HOST[:PORT])")
    return [host, port]


def check_prefix(prefix):
    if not prefix or any(c in prefix for c in "+#\0") or prefix.startswith("/") \
            or prefix.endswith("/"):
        raise SystemExit(f"twp-server: bad topic prefix {prefix!r}")
    return prefix


def _length(n):
    out = bytearray()
    while True:
        n, digit = divmod(n, 128)
        out.append(digit | (0x80 if n else 0))
        if not n:
            return bytes(out)


def _string(b):
    return struct.pack("!H", len(b)) + b


def connect_packet(client_id, keepalive=KEEPALIVE_S):
    body = _string(b"MQTT") + bytes([4, 0x02]) + struct.pack("!H", keepalive) + \
        _string(client_id.encode())
    return b"\x10" + _length(len(body)) + body


def publish_packet(topic, payload, retain=False):
    """`topic` as bytes; QoS 0."""
    n = 2 + len(topic) + len(payload)
    return bytes([0x31 if retain else 0x30]) + _length(n) + _string(topic) + payload


def subscribe_packet(packet_id, topic_filter):
    body = struct.pack("!H", packet_id) + _string(topic_filter.encode()) + b"\x00"
    return b"\x82" + _length(len(body)) + body


PINGREQ = b"\xc0\x00"
DISCONNECT = b"\xe0\x00"


def packets(buf):
    """Whole packets at the start of `buf` as (type, flags, body); the
    bytes they took are removed. Raises ValueError on a malformed length."""
    out = []
    pos = 0
    while True:
        if len(buf) - pos < 2:
            break
        n, shift, i = 0, 0, pos + 1
        while True:
            if i >= len(buf):
                n = None
                break
            byte = buf[i]
            n |= (byte & 0x7F) << shift
            i += 1
            if not byte & 0x80:
                break
            shift += 7
            if shift > 21:
                raise ValueError("bad packet length")
        if n is None or len(buf) - i < n:
            break
        if n > MAX_PACKET:
            raise ValueError("packet too large")
        out.append((buf[pos] >> 4, buf[pos] & 0x0F, bytes(buf[i:i + n])))
        pos = i + n
    del buf[:pos]
    return out


class _Link(asyncio.Protocol):
    def __init__(self, owner):
        self.owner = owner
        self.buf = bytearray()
        self.transport = None
        self.connack = asyncio.get_running_loop().create_future()
        self.lost = asyncio.get_running_loop().create_future()

    def connection_made(self, transport):
        self.transport = transport

    def data_received(self, data):
        self.buf += data
        try:
            got = packets(self.buf)
        except ValueError:
            self.transport.abort()
            return
        for kind, flags, body in got:
            if kind == 2 and not self.connack.done():       # CONNACK
                self.connack.set_result(body[1] if len(body) >= 2 else 255)
            elif kind == 3:                                  # PUBLISH (QoS 0 asked)
                if len(body) >= 2:
                    n = struct.unpack_from("!H", body)[0]
                    skip = 2 + n + (2 if flags & 0x06 else 0)
                    self.owner.message(body[2:2 + n], body[skip:])

    def connection_lost(self, exc):
        if not self.connack.done():
            self.connack.set_result(None)
        if not self.lost.done():
            self.lost.set_result(None)


class _Client:
    """Connects, keeps the connection alive and reconnects; subclasses say
    what to send once connected and take what arrives."""

    def __init__(self, address, client_id, log):
        self.host, self.port = address
        self.client_id = client_id
        self.log = log
        self.link = None
        self.connected = False
        self.stopping = False
        self.loop = asyncio.get_running_loop()
        self.task = self.loop.create_task(self.run())

    async def run(self):
        failures = 0
        while not self.stopping:
            reason = None
            try:
                _, link = await asyncio.wait_for(self.loop.create_connection(
                    lambda: _Link(self), self.host, self.port), 10)
                link.transport.write(connect_packet(self.client_id))
                rc = await asyncio.wait_for(asyncio.shield(link.connack), 10)
                if rc != 0:
                    reason = f"the broker refused the connection (code {rc})"
                    link.transport.close()
            except (OSError, asyncio.TimeoutError) as e:
                reason = os.strerror(e.errno) if getattr(e, "errno", None) else "no answer"
                link = None
            if reason is None:
                self.link, self.connected = link, True
                if failures:
                    self.log(f"twp-server: connected to the broker {self.host}:{self.port} again")
                failures = 0
                self.on_connect()
                while not link.lost.done():
                    done, _ = await asyncio.wait([link.lost], timeout=KEEPALIVE_S / 2)
                    if not done:
                        link.transport.write(PINGREQ)
                self.connected, self.link = False, None
                if self.stopping:
                    return
                reason = "connection lost"
            if failures == 0:
                self.log(f"twp-server: broker {self.host}:{self.port}: {reason}; "
                         "retrying" + self.retry_note())
            await asyncio.sleep(RETRY_S[min(failures, len(RETRY_S) - 1)])
            failures += 1

    def retry_note(self):
        return ""

    def on_connect(self):
        pass

    def message(self, topic, payload):
        pass

    def stop(self):
        self.stopping = True
        if self.link is not None:
            self.link.transport.write(DISCONNECT)
            self.link.transport.close()
        self.task.cancel()


class Publisher(_Client):
    """With `on_request`, also takes requests for units from PREFIX/NAME/request
    and hands them over as on_request(name, payload)."""

    def __init__(self, address, prefix, log, tag, on_request=None):
        self.prefix = check_prefix(prefix)
        self.on_request = on_request
        self.out = bytearray()
        self.retained = {}          # topic -> payload, sent again on reconnection
        self.dropped = 0
        self.published = 0
        self.dropping = False
        self.scheduled = False
        super().__init__(address, f"twp-server-{tag}-{os.getpid()}", log)

    def retry_note(self):
        return " (records are still recorded to files meanwhile)"

    def on_connect(self):
        self.out.clear()
        if self.on_request is not None:
            self.out += subscribe_packet(1, f"{self.prefix}/+/request")
        for topic, payload in self.retained.items():
            self.out += publish_packet(topic, payload, True)
        self._schedule()
        if self.dropped:
            self.log(f"twp-server: {self.dropped} records were not published "
                     "while the broker was away or behind")
            self.dropped = 0
        self.dropping = False

    def topic(self, name):
        return f"{self.prefix}/{name}".encode()

    def message(self, topic, payload):
        head, tail = self.prefix.encode() + b"/", b"/request"
        if self.on_request is not None and topic.startswith(head) and topic.endswith(tail):
            name = topic[len(head):-len(tail)].decode("utf-8", "replace")
            self.on_request(name, payload)

    def _schedule(self):
        if not self.scheduled:
            self.scheduled = True
            self.loop.call_soon(self._flush)

    def _flush(self):
        self.scheduled = False
        link = self.link
        if link is not None and self.out:
            link.transport.write(bytes(self.out))
        self.out.clear()

    def publish(self, topic, payload):
        link = self.link
        if link is None or link.transport.get_write_buffer_size() + len(self.out) > BACKLOG:
            self.dropped += 1
            if link is not None and not self.dropping:
                self.dropping = True
                self.log("twp-server: the broker is not keeping up; "
                         "records are dropped for it (still recorded to files)")
            return
        self.out += publish_packet(topic, payload)
        self.published += 1
        self._schedule()

    def _retain(self, topic, payload):
        self.retained[topic] = payload
        if self.link is not None:
            self.out += publish_packet(topic, payload, True)
            self._schedule()

    def meta(self, name, meta):
        self._retain(self.topic(name) + b"/meta", json.dumps(meta, separators=(",", ":"))
                     .encode())

    def state(self, name, connected, sn):
        self._retain(self.topic(name) + b"/state", json.dumps(
            {"connected": connected, "sn": sn, "at": round(time.time(), 3)}).encode())

    def stop(self):
        self._flush()
        super().stop()


class Subscriber(_Client):
    """Subscribes to topic filters and hands each message to `on_message(topic,
    payload)` (both bytes)."""

    def __init__(self, address, filters, on_message, log, tag="watch"):
        self.filters = filters
        self.on_message = on_message
        super().__init__(address, f"twp-{tag}-{os.getpid()}", log)

    def on_connect(self):
        for i, f in enumerate(self.filters, 1):
            self.link.transport.write(subscribe_packet(i, f))

    def message(self, topic, payload):
        self.on_message(topic, payload)
