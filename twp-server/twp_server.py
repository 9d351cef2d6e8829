#!/usr/bin/env python3
"""twp-server: the telemetry server units stream to over the cellular link.

Each unit opens a TCP connection, sends blanks and one authentication line
    {"auth":{"deviceId":"...","apiVer":1,"device":"TWP","ver":"2.8.2","sn":"..."}}
and, when its device id is one this server was given, gets {"status":"ok"}.
After that every line is a sample record, a logging marker or the reply to a
request sent from here. A unit with any other id gets no acceptance and is
disconnected. Device ids are credentials: they are compared in constant time
and never printed or written; units are shown by their name.

Records go to DIR/NAME.jsonl, one JSON line per record: {"arrival":EPOCH,"msg":{...}}.
Commands on standard input:
    send NAME JSON     send an API request to a connected unit; its reply is
                       printed as "NAME reply: ..."
    close NAME         close the connection to a unit
    list               print the summary of every connected unit
With --summary S a summary line per unit is printed every S seconds; with
--status FILE the summaries are kept in FILE, rewritten every second. With
--http PORT a live dashboard is served; with --mqtt every record is published
to a broker; with --workers N, N intake processes share the port; with
--from-mqtt the server takes no units but shows those another one publishes.
"""

import argparse
import asyncio
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from twp_console import Console, shown  # noqa: E402
from twp_intake import (Intake, listening_socket, raise_descriptor_limit,  # noqa: E402
                        strict_loads, summary_line)

REQUEST_LOG = 40      # requests and replies kept per unit for the dashboard


class UnitView:
    """The server's picture of one unit, from its intake's reports."""

    def __init__(self, name):
        self.name = name
        self.key = None
        self.intake = None
        self.connected = False
        self.peer = ""
        self.counters = {"name": name, "sn": "", "records": 0, "gaps": 0, "t": None,
                         "channels": 0, "rate": 0.0}
        self.meta = []
        self.values = []
        self.laps = {}
        self.requests = []
        self.reported = -1

    def as_dict(self):
        return {"name": self.name, "connected": self.connected, "peer": self.peer,
                "counters": self.counters, "meta": self.meta, "values": self.values,
                "laps": self.laps, "requests": self.requests}


class Hub:
    """Where the intakes report to; serves the console, the dashboard and
    the commands."""

    def __init__(self, console):
        self.console = console
        self.units = {}
        self.intakes = []
        self.dashboard = None
        self.watching = False
        self.rejected_by = {}     # intake -> connections it rejected

    def view(self, name):
        v = self.units.get(name)
        if v is None:
            v = self.units[name] = UnitView(name)
        return v

    def push(self, message):
        if self.dashboard is not None:
            self.dashboard.push(message)

    # reports from an intake (each bound to its intake by IntakeLink)
    def log(self, text):
        self.console.put(text)

    def unit_up(self, intake, key, name, sn, peer):
        v = self.view(name)
        if v.connected and v.intake is not intake:
            v.intake.close(name, v.key)      # the unit came back through another worker
        v.key, v.intake, v.connected, v.peer = key, intake, True, peer
        v.counters = dict(v.counters, sn=sn, records=0, gaps=0, t=None, rate=0.0)
        v.reported = -1
        self.push({"type": "unit", "unit": v.as_dict()})

    def unit_down(self, key, name, counters):
        v = self.units.get(name)
        if v is None or v.key != key:
            return
        v.connected = False
        v.counters = counters
        self.push({"type": "unit", "unit": v.as_dict()})

    def unit_updates(self, snaps):
        changed = []
        for snap in snaps:
            v = self.units.get(snap["name"])
            if v is None:
                continue
            meta = snap.pop("meta", None)
            values = snap.pop("values", None)
            laps = snap.pop("laps", None)
            v.counters = snap
            update = {"name": v.name, "counters": snap}
            if meta is not None:
                v.meta = update["meta"] = meta
            if values is not None:
                v.values = update["values"] = values
                v.laps = update["laps"] = laps
            changed.append(update)
        if changed:
            self.push({"type": "updates", "units": changed})

    def reply(self, name, text):
        self.log(f"{name} reply: {text}")
        self.note_request(name, {"reply": text, "at": time.time()})

    def note_request(self, name, entry):
        v = self.view(name)
        v.requests.append(entry)
        del v.requests[:-REQUEST_LOG]
        self.push({"type": "request", "name": name, "entry": entry})

    def set_watching(self, on):
        self.watching = on
        for intake in self.intakes:
            intake.watch(on)

    # commands
    def send(self, name, request, source="console"):
        v = self.units.get(name)
        if v is None or not v.connected:
            return f"{name}: not connected"
        try:
            strict_loads(request)
        except (ValueError, RecursionError):
            return "send: the request is not JSON"
        if "\n" in request or "\r" in request:
            return "send: the request must be one line"
        v.intake.send(name, request)
        self.note_request(name, {"request": request, "from": source, "at": time.time()})
        return None

    def command(self, line):
        words = line.strip().split(None, 2)
        if not words:
            return
        if words[0] == "list":
            connected = [v for v in self.units.values() if v.connected]
            for v in connected:
                self.log(summary_line(v.counters))
            self.log(f"twp-server: {len(connected)} units connected, "
                     f"{sum(self.rejected_by.values())} connections rejected")
        elif words[0] == "close" and len(words) == 2:
            v = self.units.get(words[1])
            if v is None or not v.connected:
                self.log(f"{words[1]}: not connected")
            else:
                v.intake.close(v.name, v.key)
        elif words[0] == "send" and len(words) == 3:
            error = self.send(words[1], words[2].strip())
            if error:
                self.log(error)
        else:
            self.log("commands: send NAME JSON | close NAME | list")

    def summaries(self, all_units=False):
        lines = []
        for v in self.units.values():
            if v.connected and (all_units or v.counters["records"] != v.reported):
                v.reported = v.counters["records"]
                lines.append(summary_line(v.counters))
        return lines


class LocalIntake:
    """An intake in this process."""

    def __init__(self, hub, devices, args, publisher):
        self.hub = hub
        self.intake = Intake(devices, args.record_dir, self, publisher)

    def log(self, text):
        self.hub.log(text)

    def unit_up(self, key, name, sn, peer):
        self.hub.unit_up(self, key, name, sn, peer)

    def unit_down(self, key, name, counters):
        self.hub.unit_down(key, name, counters)

    def unit_updates(self, snaps):
        self.hub.unit_updates(snaps)

    def reply(self, name, text):
        self.hub.reply(name, text)

    def rejected(self, count):
        self.hub.rejected_by[self] = count

    def send(self, name, request):
        self.intake.send(name, request.encode())

    def close(self, name, key=None):
        self.intake.close(name, key)

    def watch(self, on):
        self.intake.watching = on


class WorkerIntake:
    """An intake worker process, over a socket pair."""

    def __init__(self, hub, index):
        self.hub = hub
        self.index = index
        self.proc = None
        self.writer = None
        self.stopping = False
        self.ready = asyncio.get_running_loop().create_future()

    async def start(self, config):
        ours, theirs = socket.socketpair()
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "twp_intake.py"),
                                      str(theirs.fileno())], pass_fds=[theirs.fileno()],
                                     stdin=subprocess.DEVNULL)
        theirs.close()
        reader, self.writer = await asyncio.open_unix_connection(sock=ours, limit=16 << 20)
        self.command(dict(config, worker=self.index))
        asyncio.get_running_loop().create_task(self.events(reader))
        await self.ready

    def command(self, cmd):
        self.writer.write(json.dumps(cmd, separators=(",", ":")).encode() + b"\n")

    async def events(self, reader):
        hub = self.hub
        while True:
            line = await reader.readline()
            if not line:
                break
            ev = json.loads(line)
            kind = ev["ev"]
            if kind == "updates":
                hub.unit_updates(ev["units"])
            elif kind == "log":
                hub.log(ev["text"])
            elif kind == "up":
                hub.unit_up(self, ev["key"], ev["name"], ev["sn"], ev["peer"])
            elif kind == "down":
                hub.unit_down(ev["key"], ev["name"], ev["counters"])
            elif kind == "reply":
                hub.reply(ev["name"], ev["text"])
            elif kind == "rejected":
                hub.rejected_by[self] = ev["count"]
            elif kind == "ready" and not self.ready.done():
                self.ready.set_result(True)
        if not self.ready.done():
            self.ready.set_exception(RuntimeError(f"intake worker {self.index} did not start"))
        if not self.stopping:
            hub.log(f"twp-server: intake worker {self.index} stopped")
        for v in hub.units.values():
            if v.intake is self and v.connected:
                hub.unit_down(v.key, v.name, v.counters)

    def send(self, name, request):
        self.command({"cmd": "send", "name": name, "request": request})

    def close(self, name, key=None):
        self.command({"cmd": "close", "name": name, "key": key})

    def watch(self, on):
        self.command({"cmd": "watch", "on": on})

    def stop(self):
        """Ends the worker: its records are flushed once its pipe closes."""
        self.stopping = True
        if self.writer is not None:
            self.writer.close()

    async def stopped(self, seconds=5):
        end = time.monotonic() + seconds
        while self.proc and self.proc.poll() is None and time.monotonic() < end:
            await asyncio.sleep(0.05)
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()


class BrokerIntake:
    """The units another twp-server publishes to a broker, as if they were
    this server's own: records, descriptions, states and replies."""

    def __init__(self, hub, address, prefix, requests):
        from twp_intake import UnitState
        from twp_mqtt import Subscriber
        self.hub, self.prefix, self.requests = hub, prefix, requests
        self.make_state = UnitState
        self.states = {}          # name -> UnitState
        self.keys = 0
        self.watching = False
        self.head = prefix.encode() + b"/"
        self.subscriber = Subscriber(address, [f"{prefix}/+", f"{prefix}/+/meta",
                                               f"{prefix}/+/state"], self.message, hub.log)
        asyncio.get_running_loop().create_task(self.ticker())

    def up(self, name, sn=""):
        old = self.states.get(name)
        state = self.states[name] = self.make_state(name, sn)
        if old is not None and old.meta:
            state.set_meta([{"nm": m[0], "ut": m[1], "prec": m[2]} for m in old.meta])
        self.keys += 1
        state.key = f"b.{self.keys}"
        self.hub.unit_up(self, state.key, name, sn, "via the broker")
        return state

    def message(self, topic, payload):
        if not topic.startswith(self.head):
            return
        name, _, kind = topic[len(self.head):].decode("utf-8", "replace").partition("/")
        try:
            msg = strict_loads(payload)
        except (ValueError, RecursionError):
            return
        state = self.states.get(name)
        if kind == "state" and isinstance(msg, dict):
            if msg.get("connected"):
                sn = msg.get("sn")
                self.up(name, sn if isinstance(sn, str) else "")
            elif state is not None and name in self.hub.units:
                self.hub.unit_down(state.key, name, state.counters())
        elif kind == "meta" and isinstance(msg, list):
            (state or self.up(name)).set_meta(msg)
        elif kind == "" and isinstance(msg, dict) and isinstance(msg.get("msg"), dict):
            state = state or self.up(name)
            s = msg["msg"].get("s")
            if isinstance(s, dict):
                state.take_record(s)
            else:
                self.hub.reply(name, shown(json.dumps(msg["msg"], separators=(",", ":"))))

    async def ticker(self):
        while True:
            await asyncio.sleep(0.1 if self.watching else 0.5)
            changed = [st.snapshot(self.watching) for st in self.states.values() if st.changed]
            if changed:
                self.hub.unit_updates(changed)

    def send(self, name, request):
        if not self.requests or self.subscriber.link is None:
            self.hub.log(f"{name}: requests go to the broker only with --mqtt-requests "
                         "(and a broker connected)")
            return
        from twp_mqtt import publish_packet
        self.subscriber.link.transport.write(publish_packet(
            f"{self.prefix}/{name}/request".encode(), request.encode()))

    def close(self, name, key=None):
        self.hub.log(f"{name}: only the server it streams to can close it")

    def watch(self, on):
        self.watching = on


async def watch_broker(hub, args, loop):
    from twp_mqtt import broker_address, check_prefix
    address = broker_address(args.from_mqtt)
    hub.intakes = [BrokerIntake(hub, address, check_prefix(args.mqtt_topic), args.mqtt_requests)]
    hub.log(f"twp-server: showing the units published to {address[0]}:{address[1]}")
    await serve(hub, args, loop)


def load_devices(args):
    devices = {}
    entries = list(args.device or [])
    if args.devices:
        with open(args.devices, encoding="utf-8") as f:
            entries += [line.strip() for line in f if line.strip() and not line.startswith("#")]
    for i, entry in enumerate(entries, 1):
        name, sep, device_id = entry.partition("=")
        if not sep:
            name, device_id = f"unit{i}", entry
        if not name.replace("-", "").replace("_", "").isalnum() or not name.isascii() \
                or not device_id:
            raise SystemExit(f"twp-server: bad device entry #{i} (NAME=ID or ID)")
        devices[name] = device_id
    return devices


async def periodic(hub, args):
    """Summary lines (with --summary) and the status file (with --status)."""
    step = min([s for s in (args.summary, 1.0 if args.status else 0) if s > 0], default=0)
    if not step:
        return
    next_summary = time.monotonic() + args.summary
    while True:
        await asyncio.sleep(step)
        if args.summary > 0 and time.monotonic() >= next_summary:
            next_summary += args.summary
            for line in hub.summaries():
                hub.log(line)
        if args.status:
            lines = [summary_line(v.counters) for v in hub.units.values() if v.connected]
            tmp = args.status + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in lines) or "no unit connected\n")
            os.replace(tmp, args.status)


def in_background():
    """Standard input is a terminal whose foreground job is not this one
    (reading it would stop the server with SIGTTIN)."""
    try:
        return os.isatty(0) and os.tcgetpgrp(0) != os.getpgrp()
    except OSError:
        return False


def read_commands(hub, loop):
    """Standard input's lines as commands, read on a thread of their own
    (whatever standard input is: terminal, pipe, file or /dev/null)."""
    def run():
        for line in iter(sys.stdin.buffer.readline, b""):
            loop.call_soon_threadsafe(hub.command, line.decode(errors="replace"))
    threading.Thread(target=run, name="commands", daemon=True).start()


def on_loop_error(hub):
    seen = set()

    def handler(loop, context):
        # One line per kind of fault, never a traceback on the console per event.
        what = context.get("exception") or context.get("message")
        kind = type(what).__name__ + ":" + str(context.get("message"))
        if kind not in seen and len(seen) < 100:
            seen.add(kind)
            hub.log(f"twp-server: {shown(context.get('message', ''))}: {shown(repr(what))}")
    return handler


async def main_async(args, console):
    raise_descriptor_limit()
    hub = Hub(console)
    loop = asyncio.get_running_loop()
    loop.set_exception_handler(on_loop_error(hub))
    if args.from_mqtt:
        return await watch_broker(hub, args, loop)
    os.makedirs(args.record_dir, exist_ok=True)
    devices = load_devices(args)
    if not devices:
        hub.log("twp-server: no device ids given; every unit will be rejected")
    mqtt = None
    if args.mqtt:
        from twp_mqtt import broker_address, check_prefix
        mqtt = broker_address(args.mqtt)
        check_prefix(args.mqtt_topic)
    held = None
    if args.workers > 1:
        # This socket only holds the port (found here when it is 0); the
        # workers' own sockets on it take the connections.
        held = listening_socket(args.bind, args.port, reuse_port=True)
        port = held.getsockname()[1]
        config = {"devices": devices, "record_dir": args.record_dir, "bind": args.bind,
                  "port": port, "mqtt": mqtt, "topic": args.mqtt_topic,
                  "requests": args.mqtt_requests, "workers": args.workers}
        hub.intakes = [WorkerIntake(hub, i) for i in range(args.workers)]
        await asyncio.gather(*(w.start(config) for w in hub.intakes))
    else:
        publisher = None
        if mqtt:
            from twp_mqtt import Publisher
            publisher = Publisher(mqtt, args.mqtt_topic, hub.log, "w0",
                                  (lambda n, p: local.intake.request(n, p))
                                  if args.mqtt_requests else None)
        local = LocalIntake(hub, devices, args, publisher)
        hub.intakes = [local]
        sock = listening_socket(args.bind, args.port)
        sock.listen(4096)
        port = sock.getsockname()[1]
        local.intake.listen(sock)
    host = args.bind
    hub.log(f"twp-server: listening on {host}:{port}")
    await serve(hub, args, loop, held)


async def serve(hub, args, loop, held=None):
    """The dashboard, the summaries and the commands, until told to stop."""
    if args.http is not None:
        from twp_dashboard import Dashboard
        hub.dashboard = Dashboard(hub)
        http_port = await hub.dashboard.start(args.http_bind, args.http)
        hub.log(f"twp-server: dashboard on http://{args.http_bind}:{http_port}/")
    loop.create_task(periodic(hub, args))
    if not args.no_stdin and in_background():
        hub.log("twp-server: started in the background: no commands on standard input")
    elif not args.no_stdin:
        read_commands(hub, loop)
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    try:
        await stop
    finally:
        workers = [i for i in hub.intakes if isinstance(i, WorkerIntake)]
        for intake in workers:
            intake.stop()
        await asyncio.gather(*(w.stopped() for w in workers))
        for intake in hub.intakes:
            if isinstance(intake, BrokerIntake):
                intake.subscriber.stop()
            elif not isinstance(intake, WorkerIntake):
                for unit in list(intake.intake.units.values()):
                    unit.flush()
                if intake.intake.publisher:
                    intake.intake.publisher.stop()
        if held:
            held.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bind", default="0.0.0.0", help="address to listen on (default all)")
    p.add_argument("--port", type=int, default=8080, help="TCP port (default 8080; 0: any free)")
    p.add_argument("--device", action="append", metavar="[NAME=]ID",
                   help="a device id the server accepts (repeatable)")
    p.add_argument("--devices", metavar="FILE", help="device ids, one [NAME=]ID a line")
    p.add_argument("--record-dir", default="twp-records", help="where streams are recorded")
    p.add_argument("--summary", type=float, default=0, metavar="S",
                   help="print each unit's summary line every S seconds (default: never)")
    p.add_argument("--status", metavar="FILE",
                   help="keep every connected unit's summary in FILE, rewritten every second")
    p.add_argument("--no-stdin", action="store_true", help="take no commands on stdin")
    p.add_argument("--http", type=int, metavar="PORT", help="serve the live dashboard on PORT")
    p.add_argument("--http-bind", default="127.0.0.1",
                   help="address the dashboard listens on (default 127.0.0.1)")
    p.add_argument("--mqtt", metavar="HOST[:PORT]",
                   help="publish every record to this MQTT broker (port default 1883)")
    p.add_argument("--mqtt-topic", default="twp", metavar="PREFIX",
                   help="topic prefix: PREFIX/NAME, PREFIX/NAME/meta, PREFIX/NAME/state")
    p.add_argument("--mqtt-requests", action="store_true",
                   help="with --mqtt, also send units the requests published to PREFIX/NAME/request")
    p.add_argument("--from-mqtt", metavar="HOST[:PORT]",
                   help="take no units: show (--http) and summarise what another server "
                        "publishes to this broker")
    p.add_argument("--workers", type=int, default=1, metavar="N",
                   help="intake processes sharing the port (default 1: this process)")
    args = p.parse_args()
    console = Console()
    try:
        asyncio.run(main_async(args, console))
    except KeyboardInterrupt:
        pass
    except (OSError, RuntimeError) as e:
        console.put(f"twp-server: {e}")
        console.flush()
        sys.exit(1)
    console.flush()


if __name__ == "__main__":
    main()
