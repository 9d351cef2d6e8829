#!/usr/bin/env python3
"""Whole unit over the SIM900 modem model to twp-server on loopback.

usage: unit_sim900_test.py TWP TWP_SERVER_SCRIPT

The unit registers, attaches, connects, authenticates and streams s records;
the server records them and gets the reply to a request it sends; the server
closing, the network dropping the line, an unknown device id and a denied
registration each give the unit's log lines and retries, while the USB port
keeps answering. Exit 0 when every case passes, 77 when it cannot run.
"""

import json
import os
import queue
import re
import select
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

TWP = None
SERVER = None
DEVICE_ID = "c0ffee-car7"


class Proc:
    """A child whose stdout/stderr lines are collected on threads."""

    def __init__(self, args, cwd=None):
        self.p = subprocess.Popen(args, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.out, self.err = [], []
        self.lock = threading.Lock()
        for stream, sink in ((self.p.stdout, self.out), (self.p.stderr, self.err)):
            threading.Thread(target=self._pump, args=(stream, sink), daemon=True).start()

    def _pump(self, stream, sink):
        for line in iter(stream.readline, b""):
            with self.lock:
                sink.append(line.decode(errors="replace"))

    def text(self, which="out"):
        with self.lock:
            return "".join(self.out if which == "out" else self.err)

    def wait_for(self, pattern, which="out", seconds=30, count=1):
        end = time.time() + seconds
        while time.time() < end:
            found = re.findall(pattern, self.text(which))
            if len(found) >= count:
                return found
            if self.p.poll() is not None:
                time.sleep(0.2)
                found = re.findall(pattern, self.text(which))
                return found if len(found) >= count else None
            time.sleep(0.05)
        return None

    def send(self, text):
        self.p.stdin.write(text.encode())
        self.p.stdin.flush()

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


def store_settings(data, device_id):
    cfg = {"btCfg": {"btEn": 0}, "cellCfg": {"cellEn": 1, "apnHost": "internet", "apnUser": "web",
                       "apnPass": "s3cr3tPW"},
           "telCfg": {"bgStream": 1, "deviceId": device_id, "host": "telemetry.test"}}
    inp = "{\"setConnCfg\":" + json.dumps(cfg, separators=(",", ":")) + "}\r{\"flashCfg\":null}\r"
    r = subprocess.run([TWP, "--data", data, "--usb", "stdio", "--clock", "fast"],
                       input=inp.encode(), capture_output=True, timeout=30)
    assert b'{"flashCfg":{"rc":1}}' in r.stdout, r.stdout


class Sim900Unit(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.records = os.path.join(self.dir.name, "records")
        self.server = Proc([sys.executable, SERVER, "--bind", "127.0.0.1", "--port", "0",
                            "--device", "car7=" + DEVICE_ID, "--record-dir", self.records,
                            "--summary", "0.5"])
        found = self.server.wait_for(r"listening on 127\.0\.0\.1:(\d+)", seconds=10)
        self.assertTrue(found, self.server.text("err"))
        self.port = int(found[0])
        self.units = []

    def tearDown(self):
        for unit in self.units:
            unit.stop()
        self.server.stop()
        self.dir.cleanup()

    def unit(self, name, modem="", device_id=DEVICE_ID, unit_seconds=400):
        data = os.path.join(self.dir.name, name)
        os.makedirs(data)
        store_settings(data, device_id)
        option = f"sim900:server=127.0.0.1:{self.port}" + ("," + modem if modem else "")
        # The USB port on a pseudo-terminal: a pipe would pace the fast clock to its input.
        unit = Proc([TWP, "--data", data, "--usb", "pty:" + os.path.join(data, "usb"), "--clock",
                     "fast", "--log-stderr", "--telemetry", option, "--for", str(unit_seconds)])
        self.units.append(unit)
        return unit

    def usb_request(self, name, request, reply_start):
        """Sends a request on the unit's USB port; the reply line, or None."""
        path = os.path.join(self.dir.name, name, "usb")
        end = time.time() + 10
        while not os.path.exists(path) and time.time() < end:
            time.sleep(0.05)
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        try:
            tty.setraw(fd)
            os.write(fd, request.encode() + b"\r")
            got = b""
            end = time.time() + 10
            while time.time() < end:
                at = got.find(reply_start.encode())
                if at >= 0 and b"\r\n" in got[at:]:
                    return got[at:got.index(b"\r\n", at)].decode()
                ready, _, _ = select.select([fd], [], [], 0.1)
                if ready:
                    got += os.read(fd, 4096)
            return None
        finally:
            os.close(fd)

    def heartbeat(self, unit, name):
        """A heartbeat request on the unit's USB port gets its reply."""
        return self.usb_request(name, '{"hb":null}', '{"hb":') is not None

    def records_of(self, name):
        with open(os.path.join(self.records, name + ".jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_streams_records_answers_a_request_and_resumes_after_the_server_closes(self):
        unit = self.unit("a")
        self.assertTrue(self.server.wait_for(r"car7: accepted from"), self.server.text())
        self.assertTrue(unit.wait_for(r"cell: server authenticated", "err"))
        for line in ("cell: network configured", "cell: server connected"):
            self.assertIn(line, unit.text("err"))
        self.assertTrue(self.server.wait_for(r"car7 records=([1-9]\d+)"), self.server.text())
        self.server.send('send car7 {"getVer":null}\n')
        self.assertTrue(self.server.wait_for(r'car7 reply: \{"ver":\{"name":"TWP"'),
                        self.server.text())
        # The USB port answers meanwhile.
        self.assertTrue(self.heartbeat(unit, "a"))
        status = json.loads(self.usb_request("a", '{"getStatus":null}', '{"status":'))["status"]
        self.assertEqual({"init": 1, "IMEI": "356938035643809", "sig_str": 17,
                          "number": "+15555550100"}, status["cell"])
        self.assertEqual(1, status["telemetry"]["status"])
        self.assertGreater(status["telemetry"]["dur"], 0)

        self.server.send("close car7\n")
        self.assertTrue(unit.wait_for(r"conn: disconnected", "err"), unit.text("err"))
        self.assertTrue(self.server.wait_for(r"car7: accepted", count=2, seconds=60),
                        self.server.text())
        self.assertTrue(self.server.wait_for(r"car7 records=\d+", count=3, seconds=30))
        time.sleep(1)
        recs = [r for r in self.records_of("car7") if "s" in r["msg"]]
        self.assertGreater(len(recs), 5)
        for r in recs:
            self.assertIsInstance(r["arrival"], float)
        # Each connection starts at t 0 with the channel description; t counts on.
        starts = [i for i, r in enumerate(recs) if r["msg"]["s"]["t"] == 0]
        self.assertEqual(2, len(starts), [r["msg"]["s"]["t"] for r in recs][:50])
        for i in starts:
            meta = recs[i]["msg"]["s"]["meta"]
            names = [m["nm"] for m in meta]
            self.assertIn("Interval", names)
            self.assertIn("Utc", names)
            for m in meta:
                self.assertEqual({"nm", "ut", "min", "max", "prec", "sr"}, set(m))
        for a, b in zip(recs, recs[1:]):
            if b["msg"]["s"]["t"] != 0:
                self.assertEqual(a["msg"]["s"]["t"] + 1, b["msg"]["s"]["t"])
                self.assertNotIn("meta", b["msg"]["s"])
        # The password and the device id are in neither the unit's log nor the server's.
        for text in (unit.text("err"), self.server.text()):
            self.assertNotIn("s3cr3tPW", text)
            self.assertNotIn(DEVICE_ID, text)

    def test_a_dropped_line_is_reported_closed_and_the_unit_reconnects(self):
        unit = self.unit("b", modem="drop=20")
        self.assertTrue(unit.wait_for(r"conn: disconnected", "err", seconds=60), unit.text("err"))
        self.assertTrue(self.server.wait_for(r"car7: accepted", count=2, seconds=60),
                        self.server.text())

    def test_an_unknown_device_id_gets_no_acceptance_and_the_unit_retries(self):
        unit = self.unit("c", device_id="not-a-known-id")
        self.assertTrue(self.server.wait_for(r"unknown device id", count=2, seconds=60),
                        self.server.text())
        self.assertTrue(unit.wait_for(r"err: auth- token: ", "err", count=2), unit.text("err"))
        self.assertTrue(unit.wait_for(r"conn: not connected\. retrying", "err", count=2))
        self.assertNotIn("cell: server authenticated", unit.text("err"))
        self.assertNotIn("not-a-known-id", self.server.text())

    def test_a_denied_registration_is_retried_and_the_usb_port_keeps_answering(self):
        unit = self.unit("d", modem="deny", unit_seconds=1400)
        self.assertTrue(unit.wait_for(r"Failed to init cell connection", "err", seconds=60),
                        unit.text("err")[-2000:])
        self.assertTrue(unit.wait_for(r"conn: not connected\. retrying", "err"))
        self.assertTrue(self.heartbeat(unit, "d"))
        status = json.loads(self.usb_request("d", '{"getStatus":null}', '{"status":'))["status"]
        self.assertEqual(7, status["telemetry"]["status"])
        self.assertEqual(0, status["telemetry"]["dur"])
        # 2 once an attempt gave up; 0 again while the next one runs.
        self.assertIn(status["cell"]["init"], (0, 2))
        self.assertNotIn("car7", self.server.text())


def main():
    global TWP, SERVER
    if len(sys.argv) < 3 or not os.access(sys.argv[1], os.X_OK):
        print(__doc__)
        return 77
    TWP, SERVER = sys.argv[1], sys.argv[2]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Sim900Unit)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
