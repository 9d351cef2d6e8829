#!/usr/bin/env python3
"""twp-server holding many units: records per second and records lost.

usage: server_bench.py [UNITS [RECORDS_PER_UNIT]]   (defaults 50 and 2000)

Starts twp-server on a free loopback port with UNITS device ids, connects UNITS
simulated units at once (each authenticates as the unit does, then sends its
records as fast as the server takes them, a record of 22 channels each), and
reports the records per second the server took and how many of the records
sent are missing from its record files.
"""

import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "twp-server", "twp_server.py")


def record(t, meta):
    values = ",".join(f"{12.34 + i:.2f}" for i in range(22))
    head = f'{{"s":{{"t":{t},'
    if meta:
        head += '"meta":[' + ",".join(
            f'{{"nm":"Chan{i}","ut":"U","min":0,"max":100,"prec":2,"sr":10}}'
            for i in range(22)) + "],"
    return (head + f'"d":[{values},4194303]}}}}\r\n').encode()


async def unit(port, index, count):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    auth = {"auth": {"deviceId": f"bench-id-{index}", "apiVer": 1, "device": "TWP",
                     "ver": "2.8.2", "sn": f"SN{index}"}}
    writer.write(b"     " + json.dumps(auth, separators=(",", ":")).encode() + b"\n")
    reply = await reader.readline()
    if not reply.startswith(b'{"status":"ok"}'):
        raise RuntimeError(f"unit {index} not accepted: {reply!r}")
    for t in range(count):
        writer.write(record(t, t == 0))
        if t % 64 == 0:
            await writer.drain()
    await writer.drain()
    writer.close()
    await writer.wait_closed()


async def run(units, count):
    with tempfile.TemporaryDirectory() as tmp:
        args = [sys.executable, SERVER, "--bind", "127.0.0.1", "--port", "0", "--record-dir",
                tmp, "--no-stdin", "--summary", "3600"]
        for i in range(units):
            args += ["--device", f"u{i}=bench-id-{i}"]
        server = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline()
        port = int(re.search(r":(\d+)$", line.strip()).group(1))
        start = time.monotonic()
        await asyncio.gather(*(unit(port, i, count) for i in range(units)))
        # The server has taken everything once every unit's disconnection is noted.
        gone = 0
        while gone < units:
            if "disconnected" in server.stdout.readline():
                gone += 1
        elapsed = time.monotonic() - start
        server.terminate()
        server.wait()
        lost = 0
        for i in range(units):
            with open(os.path.join(tmp, f"u{i}.jsonl"), encoding="utf-8") as f:
                ts = [json.loads(l)["msg"]["s"]["t"] for l in f]
            lost += count - len(set(ts))
        total = units * count
        print(f"{units} units x {count} records: {total / elapsed:,.0f} records/s "
              f"({elapsed:.2f} s), {lost} lost")
        return lost


def main():
    units = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    return 1 if asyncio.run(run(units, count)) else 0


if __name__ == "__main__":
    sys.exit(main())
