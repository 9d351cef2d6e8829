#!/usr/bin/env python3
"""twp-server holding many units: records a second, records lost, CPU, memory.

usage: server_bench.py [--units N] [--records R] [--rate HZ] [--workers W]
                       [--mqtt] [--clients C]

Starts twp-server on a free loopback port with N device ids (and, with --mqtt,
a mosquitto broker of its own on a free port, with a subscriber to every unit's
topic), connects N simulated units at once from C client processes (each
authenticates as the unit does, then sends R records of 22 channels: at HZ
records a second, or as fast as the server takes them when HZ is 0), and reads
the server's output as it runs. Reports the records a second carried (from the
first connection to the last disconnection the server notes), the records
missing from the record files (and from what the broker delivered), and the
server's CPU (all its processes, in cores) and peak memory.
"""

import argparse
import asyncio
import json
import multiprocessing
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "twp-server", "twp_server.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
TICK = os.sysconf("SC_CLK_TCK")


def record(t, meta):
    values = ",".join(f"{12.34 + i:.2f}" for i in range(22))
    head = f'{{"s":{{"t":{t},'
    if meta:
        head += '"meta":[' + ",".join(
            f'{{"nm":"Chan{i}","ut":"U","min":0,"max":100,"prec":2,"sr":10}}'
            for i in range(22)) + "],"
    return (head + f'"d":[{values},4194303]}}}}\r\n').encode()


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


async def connect(port, index):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    auth = {"auth": {"deviceId": f"bench-id-{index}", "apiVer": 1, "device": "TWP",
                     "ver": "2.8.2", "sn": f"SN{index}"}}
    writer.write(b"     " + json.dumps(auth, separators=(",", ":")).encode() + b"\n")
    reply = await reader.readline()
    if not reply.startswith(b'{"status":"ok"}'):
        raise RuntimeError(f"unit {index} not accepted: {reply!r}")
    return writer


async def flat_out(writer, count):
    for t in range(count):
        writer.write(record(t, t == 0))
        if t % 64 == 0:
            await writer.drain()
    await writer.drain()


async def clients(port, indexes, count, rate, ready, go):
    writers = []
    for i in range(0, len(indexes), 200):
        writers += await asyncio.gather(*(connect(port, j) for j in indexes[i:i + 200]))
    ready.release()
    await asyncio.get_running_loop().run_in_executor(None, go.wait)
    if rate <= 0:
        await asyncio.gather(*(flat_out(w, count) for w in writers))
    else:
        # Ten slots a record period: each unit sends in its own slot.
        slots = 10
        step = 1.0 / rate / slots
        start = time.monotonic()
        for t in range(count):
            for slot in range(slots):
                await asyncio.sleep(max(0.0, start + (t * slots + slot) * step - time.monotonic()))
                for w in writers[slot::slots]:
                    w.write(record(t, t == 0))
        await asyncio.gather(*(w.drain() for w in writers))
    for w in writers:
        w.close()
    await asyncio.gather(*(w.wait_closed() for w in writers), return_exceptions=True)


def client_process(port, indexes, count, rate, ready, go):
    raise_nofile()

    # Connects, says so, then waits for the common start.
    asyncio.run(clients(port, indexes, count, rate, ready, go))


def tree(pid):
    """pid and its descendants."""
    pids = [pid]
    for p in pids:
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                pids += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return pids


def cpu_and_rss(pids):
    cpu, rss = 0.0, 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu += (int(fields[11]) + int(fields[12])) / TICK
            with open(f"/proc/{p}/status") as f:
                rss += next(int(line.split()[1]) for line in f if line.startswith("VmRSS"))
        except (OSError, StopIteration):
            pass
    return cpu, rss


class Output:
    """The server's output, read as it comes (so its console never fills)."""

    def __init__(self, stream):
        self.port = None
        self.gone = 0
        self.accepted = 0
        self.notes = []         # the server's own lines beyond the first
        self.cond = threading.Condition()
        threading.Thread(target=self.pump, args=(stream,), daemon=True).start()

    def pump(self, stream):
        for line in stream:
            with self.cond:
                if ": accepted" in line:
                    self.accepted += 1
                found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
                if found:
                    self.port = int(found.group(1))
                if line.startswith("twp-server:") and not found and len(self.notes) < 20:
                    self.notes.append(line.rstrip())
                if ": disconnected;" in line:
                    self.gone += 1
                self.cond.notify_all()

    def wait(self, what, seconds):
        with self.cond:
            return self.cond.wait_for(what, seconds)


class BrokerCount:
    """A subscriber to every unit's records (mosquitto_sub, read on a thread):
    the record numbers it got."""

    def __init__(self, port, units):
        self.seen = [set() for _ in range(units)]
        self.messages = 0
        self.sub = subprocess.Popen(
            [shutil.which("mosquitto_sub") or "/usr/bin/mosquitto_sub", "-h", "127.0.0.1",
             "-p", str(port), "-t", "twp/+", "-F", "%t %p"], stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self.pump, daemon=True)
        self.thread.start()

    def pump(self):
        number = re.compile(rb'^twp/u(\d+) .*?"s":\{"t":(\d+)')
        for line in self.sub.stdout:
            self.messages += 1
            found = number.match(line)
            if found:
                self.seen[int(found.group(1))].add(int(found.group(2)))

    def stop(self):
        """Once nothing more arrives for a second."""
        last = -1
        while last != self.messages:
            last = self.messages
            time.sleep(1.0)
        self.sub.terminate()
        self.sub.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_broker(tmp):
    port = free_port()
    conf = os.path.join(tmp, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n"
                "persistence false\n")
    broker = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c", conf],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.time() + 10
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return broker, port
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("mosquitto did not start")


def run(opts):
    raise_nofile()
    units, count = opts.units, opts.records
    with tempfile.TemporaryDirectory() as tmp:
        broker = sub = None
        args = [PYTHON, SERVER, "--bind", "127.0.0.1", "--port", "0", "--record-dir", tmp,
                "--no-stdin", "--workers", str(opts.workers),
                "--devices", os.path.join(tmp, "devices")]
        with open(os.path.join(tmp, "devices"), "w") as f:
            f.write("".join(f"u{i}=bench-id-{i}\n" for i in range(units)))
        if opts.mqtt:
            broker, broker_port = start_broker(tmp)
            sub = BrokerCount(broker_port, units)
            args += ["--mqtt", f"127.0.0.1:{broker_port}"]
        server, procs = None, []
        try:
            server = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
            out = Output(server.stdout)
            if not out.wait(lambda: out.port, 30):
                raise RuntimeError("the server did not start")
            ctx = multiprocessing.get_context("fork")
            ready, go = ctx.Semaphore(0), ctx.Event()
            nclients = max(1, min(opts.clients, units))
            procs = [ctx.Process(target=client_process,
                                 args=(out.port, list(range(i, units, nclients)), count, opts.rate,
                                       ready, go)) for i in range(nclients)]
            for p in procs:
                p.start()
            for _ in procs:
                ready.acquire()
            # Every unit connected (the server has logged each acceptance).
            out.wait(lambda: out.accepted >= units, 120)
            pids = tree(server.pid)
            cpu0, _ = cpu_and_rss(pids)
            start = time.monotonic()
            go.set()
            peak = 0
            while not out.wait(lambda: out.gone >= units, 0.5):
                peak = max(peak, cpu_and_rss(pids)[1])
                if time.monotonic() - start > max(600, 5 * count / max(opts.rate, 1)):
                    raise RuntimeError(f"only {out.gone} of {units} units finished")
            elapsed = time.monotonic() - start
            cpu = cpu_and_rss(pids)[0] - cpu0
            for p in procs:
                p.join()
            if sub:
                sub.stop()
        finally:
            for p in procs:
                if p.is_alive():
                    p.kill()
            for p in (server, sub and sub.sub, broker):
                if p is not None and p.poll() is None:
                    p.terminate()
                    p.wait()
        lost = 0
        for i in range(units):
            with open(os.path.join(tmp, f"u{i}.jsonl"), encoding="utf-8") as f:
                ts = {json.loads(line)["msg"]["s"]["t"] for line in f}
            lost += count - len(ts)
        total = units * count
        line = (f"{units} units x {count} records"
                f"{f' at {opts.rate:g}/s' if opts.rate > 0 else ''}, {opts.workers} "
                f"worker{'s' if opts.workers > 1 else ''}: {total / elapsed:,.0f} records/s "
                f"({elapsed:.1f} s), {lost} lost")
        if sub:
            broker_lost = total - sum(len(s) for s in sub.seen)
            line += f", {broker_lost} lost at the broker"
            lost += broker_lost
        line += (f"; server CPU {cpu / elapsed:.2f} cores, peak memory {peak / 1024:,.0f} MB "
                 f"(machine load average {os.getloadavg()[0]:.0f} on {os.cpu_count()} cores)")
        print(line, flush=True)
        for note in out.notes:
            print("  " + note)
        return lost


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--units", type=int, default=50)
    p.add_argument("--records", type=int, default=2000, help="records each unit sends")
    p.add_argument("--rate", type=float, default=0,
                   help="records a second each unit sends (0: as fast as it can)")
    p.add_argument("--workers", type=int, default=1, help="the server's intake processes")
    p.add_argument("--mqtt", action="store_true", help="publish through a broker too")
    p.add_argument("--clients", type=int, default=4, help="processes simulating the units")
    opts = p.parse_args()
    return 1 if run(opts) else 0


if __name__ == "__main__":
    sys.exit(main())
