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
A live summary line per unit is printed every second while records come in.
Commands on standard input:
    send NAME JSON     send an API request to a connected unit; its reply is
                       printed as "NAME reply: ..."
    close NAME         close the connection to a unit
    list               print the summary of every connected unit
"""

import argparse
import asyncio
import hmac
import json
import os
import sys
import time

AUTH_OK = b'{"status":"ok"}\n'
MAX_LINE = 64 * 1024
AUTH_WAIT_S = 30


def log(text):
    print(text, flush=True)


class Unit:
    def __init__(self, name, sn, writer, record_file):
        self.name = name
        self.sn = sn
        self.writer = writer
        self.record_file = record_file
        self.records = 0
        self.lost = 0
        self.last_t = None
        self.channels = 0
        self.started = time.monotonic()
        self.reported = -1

    def summary(self):
        elapsed = max(time.monotonic() - self.started, 1e-6)
        return (f"{self.name} sn={self.sn} records={self.records} "
                f"rate={self.records / elapsed:.1f}/s t={self.last_t} "
                f"channels={self.channels} gaps={self.lost}")


class Server:
    def __init__(self, devices, record_dir, summary_s):
        # name -> id; ids are never shown.
        self.devices = devices
        self.record_dir = record_dir
        self.summary_s = summary_s
        self.units = {}
        self.rejected = 0

    def device_name(self, device_id):
        if not isinstance(device_id, str):
            return None
        found = None
        for name, known in self.devices.items():
            # Every id is compared, in constant time, whatever matched before.
            if hmac.compare_digest(known.encode(), device_id.encode()):
                found = name
        return found

    async def read_line(self, reader, timeout=None):
        try:
            line = await asyncio.wait_for(reader.readline(), timeout)
        except (asyncio.TimeoutError, asyncio.LimitOverrunError, ValueError):
            return None
        return line if line else None

    async def authenticate(self, reader):
        deadline = time.monotonic() + AUTH_WAIT_S
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None, None
            line = await self.read_line(reader, left)
            if line is None:
                return None, None
            text = line.strip()
            if not text:
                continue
            try:
                msg = json.loads(text)
            except (ValueError, UnicodeDecodeError):
                return None, None
            auth = msg.get("auth") if isinstance(msg, dict) else None
            if not isinstance(auth, dict) or len(msg) != 1:
                return None, None
            name = self.device_name(auth.get("deviceId"))
            sn = auth.get("sn")
            return name, sn if isinstance(sn, str) else ""

    async def handle(self, reader, writer):
        peer = writer.get_extra_info("peername")
        name, sn = await self.authenticate(reader)
        if name is None:
            self.rejected += 1
            log(f"rejected a unit from {peer[0]}:{peer[1]}: unknown device id")
            writer.close()
            return
        old = self.units.get(name)
        if old is not None:
            log(f"{name}: a new connection replaces the old one")
            old.writer.close()
        path = os.path.join(self.record_dir, f"{name}.jsonl")
        record_file = open(path, "a", encoding="utf-8")
        unit = Unit(name, sn, writer, record_file)
        self.units[name] = unit
        writer.write(AUTH_OK)
        await writer.drain()
        log(f"{name}: accepted (sn={sn}) from {peer[0]}:{peer[1]}, recording to {path}")
        try:
            while True:
                line = await self.read_line(reader)
                if line is None:
                    break
                self.take(unit, line)
        finally:
            record_file.close()
            if self.units.get(name) is unit:
                del self.units[name]
            log(f"{name}: disconnected; {unit.summary()}")
            writer.close()

    def take(self, unit, line):
        arrival = time.time()
        text = line.strip()
        if not text:
            return
        try:
            msg = json.loads(text)
        except (ValueError, UnicodeDecodeError):
            log(f"{unit.name}: not JSON: {text[:80]!r}")
            return
        if isinstance(msg, dict) and isinstance(msg.get("s"), dict):
            s = msg["s"]
            t = s.get("t")
            if isinstance(t, int):
                if unit.last_t is not None and t != unit.last_t + 1 and t != 0:
                    unit.lost += 1
                unit.last_t = t
            if isinstance(s.get("meta"), list):
                unit.channels = len(s["meta"])
            unit.records += 1
        elif isinstance(msg, dict) and ("logStart" in msg or "logEnd" in msg):
            log(f"{unit.name}: {text.decode(errors='replace')}")
        else:
            log(f"{unit.name} reply: {text.decode(errors='replace')}")
        unit.record_file.write(json.dumps({"arrival": round(arrival, 3), "msg": msg},
                                          separators=(",", ":")) + "\n")

    async def summaries(self):
        while True:
            await asyncio.sleep(self.summary_s)
            for unit in list(self.units.values()):
                if unit.records != unit.reported:
                    unit.reported = unit.records
                    unit.record_file.flush()
                    log(unit.summary())

    def command(self, line):
        words = line.strip().split(None, 2)
        if not words:
            return
        if words[0] == "list":
            for unit in self.units.values():
                log(unit.summary())
            if not self.units:
                log("no unit connected")
        elif words[0] == "close" and len(words) == 2:
            unit = self.units.get(words[1])
            if unit is None:
                log(f"{words[1]}: not connected")
            else:
                unit.writer.close()
        elif words[0] == "send" and len(words) == 3:
            unit = self.units.get(words[1])
            if unit is None:
                log(f"{words[1]}: not connected")
                return
            request = words[2].strip()
            try:
                json.loads(request)
            except ValueError:
                log("send: the request is not JSON")
                return
            unit.writer.write(request.encode() + b"\r\n")
        else:
            log("commands: send NAME JSON | close NAME | list")

    async def commands(self):
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while True:
            line = await reader.readline()
            if not line:
                return
            self.command(line.decode(errors="replace"))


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
        if not name.replace("-", "").replace("_", "").isalnum() or not device_id:
            raise SystemExit(f"twp-server: bad device entry #{i} (NAME=ID or ID)")
        devices[name] = device_id
    return devices


async def main_async(args):
    os.makedirs(args.record_dir, exist_ok=True)
    server = Server(load_devices(args), args.record_dir, args.summary)
    if not server.devices:
        log("twp-server: no device ids given; every unit will be rejected")
    tcp = await asyncio.start_server(server.handle, args.bind, args.port, limit=MAX_LINE)
    host, port = tcp.sockets[0].getsockname()[:2]
    log(f"twp-server: listening on {host}:{port}")
    tasks = [asyncio.create_task(server.summaries())]
    if not args.no_stdin:
        tasks.append(asyncio.create_task(server.commands()))
    async with tcp:
        await tcp.serve_forever()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bind", default="0.0.0.0", help="address to listen on (default all)")
    p.add_argument("--port", type=int, default=8080, help="TCP port (default 8080; 0: any free)")
    p.add_argument("--device", action="append", metavar="[NAME=]ID",
                   help="a device id the server accepts (repeatable)")
    p.add_argument("--devices", metavar="FILE", help="device ids, one [NAME=]ID a line")
    p.add_argument("--record-dir", default="twp-records", help="where streams are recorded")
    p.add_argument("--summary", type=float, default=1.0, help="seconds between summaries")
    p.add_argument("--no-stdin", action="store_true", help="take no commands on stdin")
    args = p.parse_args()
    try:
        asyncio.run(main_async(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
