#!/usr/bin/env python3
"""twp-server against hostile and careless peers, with simulated units.

usage: server_test.py TWP_SERVER_SCRIPT

A console nobody reads, descriptor exhaustion, malformed authentication, a
unit's text with control characters and floods of wrong ids: each leaves the
server taking a good unit's records, with no traceback and a bounded number of
log lines. Exit 0 when every case passes, 77 when it cannot run.
"""

import json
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
import unittest

SERVER = None
MOSQUITTO = shutil.which("mosquitto") or next(
    (p for p in ("/usr/sbin/mosquitto",) if os.path.exists(p)), None)
try:
    import paho.mqtt.client as mqtt
except ImportError:
    mqtt = None
GOOD_ID = "c0ffee-car7"


def record(t, meta=False):
    head = '{"s":{"t":%d,' % t
    if meta:
        head += '"meta":[{"nm":"Speed","ut":"MPH","min":0,"max":150,"prec":2,"sr":10},' \
                '{"nm":"LapCount","ut":"","min":0,"max":0,"prec":0,"sr":10}],'
    return (head + '"d":[%.2f,%d,3]}}\r\n' % (t * 0.5, t // 10)).encode()


def auth_line(device_id, sn="SN7"):
    return (json.dumps({"auth": {"deviceId": device_id, "apiVer": 1, "device": "TWP",
                                 "ver": "2.8.2", "sn": sn}}) + "\r\n").encode()


class FakeUnit:
    """A unit's side of the connection, on a plain blocking socket."""

    def __init__(self, port, device_id=GOOD_ID, sn="SN7", timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.sendall(b"   " + auth_line(device_id, sn))
        self.file = self.sock.makefile("rb")

    def accepted(self):
        try:
            return self.file.readline().startswith(b'{"status":"ok"}')
        except OSError:
            return False

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.file.close()
        self.sock.close()


def refused(port, payload):
    """Sends `payload` as the first line; True when the server closes the
    connection without accepting it."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(payload)
        got = b""
        while True:
            try:
                chunk = s.recv(4096)
            except ConnectionResetError:
                break
            got += chunk
            if not chunk or b"status" in got:
                break
        return b"status" not in got


class Server:
    def __init__(self, tmp, extra=(), stdout=None, nofile=None):
        tmp = tempfile.mkdtemp(dir=tmp)
        self.dir = tmp
        self.records = os.path.join(tmp, "records")
        self.err_path = os.path.join(tmp, "server.err")
        self.out_path = os.path.join(tmp, "server.out")
        self.port_file = os.path.join(tmp, "status")
        args = [sys.executable, SERVER, "--bind", "127.0.0.1", "--port", "0",
                "--device", "car7=" + GOOD_ID, "--record-dir", self.records, *extra]
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))) \
            if nofile else None
        self.err = open(self.err_path, "wb")
        self.unread = stdout == "unread"
        out = subprocess.PIPE if self.unread else open(self.out_path, "wb")
        self.p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=out, stderr=self.err,
                                  preexec_fn=limit)
        self.port = None
        # Generous: intake workers start as processes of their own, and a
        # loaded machine may take seconds to start them.
        end = time.time() + 60
        while self.port is None and time.time() < end:
            self.port = self._port()
            time.sleep(0.05)
        assert self.port, self.stderr()

    def _port(self):
        if self.unread:
            # The first line is read; the rest of the output is left unread.
            line = self.p.stdout.readline().decode()
        else:
            line = self.stdout()
        found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        return int(found.group(1)) if found else None

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def command(self, text):
        self.p.stdin.write(text.encode())
        self.p.stdin.flush()

    def listed(self, pattern, seconds=20):
        """`list` until its output matches (the counts reach it within a second)."""
        end = time.time() + seconds
        while time.time() < end:
            self.command("list\n")
            if self.wait_out(pattern, 0.5):
                return True
        return False

    def wait_out(self, pattern, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            found = re.findall(pattern, self.stdout())
            if found:
                return found
            time.sleep(0.05)
        return None

    def records_of(self, name="car7", at_least=0, seconds=20):
        path = os.path.join(self.records, name + ".jsonl")
        end = time.time() + seconds
        while True:
            try:
                with open(path, encoding="utf-8") as f:
                    recs = [json.loads(line) for line in f]
            except FileNotFoundError:
                recs = []
            if len(recs) >= at_least or time.time() > end:
                return recs
            time.sleep(0.05)

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.err.close()


class ServerCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        self.tmp.cleanup()

    def server(self, **kw):
        s = Server(self.tmp.name, **kw)
        self.servers.append(s)
        return s

    def stream(self, server, count, start=0, closing=True):
        """A good unit streaming `count` records; its records as stored."""
        unit = FakeUnit(server.port)
        self.assertTrue(unit.accepted())
        unit.send(b"".join(record(t, t == 0) for t in range(start, start + count)))
        recs = server.records_of(at_least=count)
        if closing:
            unit.close()
        return unit, recs

    def assert_no_traceback(self, server):
        self.assertNotIn("Traceback", server.stderr())
        self.assertNotIn("Error", server.stderr())


class Console(ServerCase):
    def test_a_console_nobody_reads_stops_no_intake(self):
        server = self.server(stdout="unread")
        # 100,000 replies make ~5 MB of console lines, far past a pipe's buffer.
        unit = FakeUnit(server.port)
        self.assertTrue(unit.accepted())
        reply = b'{"hb":123456,"pad":"' + b"x" * 20 + b'"}\r\n'
        unit.send(reply * 100000)
        unit.send(b"".join(record(t, t == 0) for t in range(500)))
        recs = server.records_of(at_least=100500, seconds=60)
        self.assertEqual(100500, len(recs))
        self.assertEqual(list(range(500)), [r["msg"]["s"]["t"] for r in recs[-500:]])
        unit.close()
        # Once read, the console says how much it dropped.
        server.p.terminate()
        out = server.p.stdout.read().decode()
        self.assertRegex(out, r"\d+ console lines dropped")

    def test_summaries_only_when_asked_and_without_an_empty_sn(self):
        quiet = self.server()
        unit = FakeUnit(quiet.port, sn="")
        self.assertTrue(unit.accepted())
        unit.send(b"".join(record(t, t == 0) for t in range(20)))
        quiet.records_of(at_least=20)
        quiet.command("list\n")
        self.assertTrue(quiet.wait_out(r"car7 records=20 "))
        unit.close()
        self.assertTrue(quiet.wait_out(r"car7: disconnected"))
        lines = quiet.stdout().splitlines()
        self.assertEqual(1, sum(line.startswith("car7 records=") for line in lines), lines)
        self.assertNotIn("sn=", quiet.stdout())

        status = os.path.join(self.tmp.name, "status.txt")
        chatty = self.server(extra=["--summary", "0.1", "--status", status])
        unit = FakeUnit(chatty.port)
        self.assertTrue(unit.accepted())
        unit.send(record(0, True))
        line = r"car7 records=1 rate=[\d.]+/s t=0 channels=2 gaps=0 sn=SN7"
        self.assertTrue(chatty.wait_out(line))
        end = time.time() + 10
        while time.time() < end and not (os.path.exists(status) and
                                         re.search(line, open(status).read())):
            time.sleep(0.1)
        self.assertRegex(open(status).read(), line)
        unit.close()


class Hostile(ServerCase):
    def test_malformed_authentication_is_refused_and_counted(self):
        server = self.server()
        cases = [
            ("lone surrogate", b'{"auth":{"deviceId":"\\ud800"}}\r\n'),
            ("surrogate next to the id", ('{"auth":{"deviceId":"%s\\udfff"}}\r\n' % GOOD_ID)
             .encode()),
            ("deep nesting", b"[" * 50000 + b"\r\n"),
            ("deep nesting inside auth", b'{"auth":' + b"[" * 900 + b"\r\n"),
            ("no line end within 1 KB", b"{" + b" " * 5000),
            ("invalid UTF-8", b'{"auth":{"deviceId":"\xff\xfe"}}\r\n'),
            ("not an object", b"[1,2,3]\r\n"),
            ("auth not an object", b'{"auth":"c0ffee-car7"}\r\n'),
            ("id a number", b'{"auth":{"deviceId":7}}\r\n'),
            ("extra member", ('{"auth":{"deviceId":"%s"},"x":1}\r\n' % GOOD_ID).encode()),
            ("not JSON", b"GET / HTTP/1.1\r\n"),
            ("NUL bytes", b"\x00" * 100 + b"\r\n"),
        ]
        for what, payload in cases:
            with self.subTest(what):
                self.assertTrue(refused(server.port, payload))
        self.assertTrue(server.listed(rf"0 units connected, {len(cases)} connections rejected"),
                        server.stdout())
        _, recs = self.stream(server, 50)
        self.assertEqual(50, len(recs))
        self.assert_no_traceback(server)

    def test_unit_text_is_escaped_before_it_is_printed(self):
        server = self.server()
        unit = FakeUnit(server.port, sn="SN\n7\u001b[2J\u009b31m\u202e")
        self.assertTrue(unit.accepted())
        unit.send('{"ver":{"name":"TWP\\u001b]0;x\\u0007","x":"\u009b\u2028"}}\r\n'.encode())
        unit.send(b'{"logStart":1}\r\n')
        unit.send(b"[" * 50000 + b"\r\n" + b"\x1b[31mnot json\r\n")
        unit.send(record(0, True))
        server.records_of(at_least=3)
        unit.close()
        self.assertTrue(server.wait_out(r"car7: disconnected"))
        out = server.stdout()
        for raw in ("\x1b", "\x9b", "\u202e", "\u2028", "\x07"):
            self.assertNotIn(raw, out)
        accepted = [line for line in out.splitlines() if "car7: accepted" in line]
        self.assertEqual(['car7: accepted (sn="SN\\u000a7\\u001b[2J\\u009b31m\\u202e")'],
                         [line.split(" from ")[0] for line in accepted])
        self.assertIn("car7 reply:", out)
        self.assertIn("not JSON", out)
        self.assert_no_traceback(server)

    def test_numbers_json_does_not_have_are_not_json(self):
        # NaN, Infinity and numbers past the float range: Python's reader takes
        # them, a browser's JSON.parse does not; such lines are counted as not
        # JSON and never reach the record file (or the dashboard and broker).
        server = self.server()
        unit = FakeUnit(server.port)
        self.assertTrue(unit.accepted())
        unit.send(record(0, True))
        for bad in (b"NaN", b"Infinity", b"-Infinity", b"1e999", b"-1" + b"0" * 400 + b".5"):
            unit.send(b'{"s":{"t":1,"d":[' + bad + b',1,3]}}\r\n')
        unit.send(b'{"hb":NaN}\r\n')
        # Bytes that start with a NUL, which Python's reader takes for UTF-16
        # or UTF-32 ("\x003" reads as 3): not JSON either.
        unit.send(b"\x003\r\n" + '{"hb":1}'.encode("utf-16-be") + b"\r\n")
        unit.send(record(1))
        recs = server.records_of(at_least=2)
        unit.close()
        self.assertTrue(server.wait_out(r"car7: disconnected"))
        self.assertEqual([0, 1], [r["msg"]["s"]["t"] for r in recs])
        with open(os.path.join(server.records, "car7.jsonl"), encoding="utf-8") as f:
            for line in f:
                json.loads(line, parse_constant=lambda name: self.fail(line))
        self.assertIn("not JSON", server.stdout())
        self.assert_no_traceback(server)

    def test_wrong_ids_are_slowed_per_address_and_logged_in_few_lines(self):
        server = self.server()
        unit, _ = self.stream(server, 10, closing=False)
        attempts = 300
        start = time.time()
        for i in range(attempts):
            self.assertTrue(refused(server.port, auth_line(f"guess-{i}")))
        took = time.time() - start
        # A unit already streaming is not affected.
        unit.send(b"".join(record(t) for t in range(10, 20)))
        self.assertEqual(20, len(server.records_of(at_least=20)))
        self.assertTrue(server.listed(rf"1 units connected, {attempts} connections rejected"))
        # The first of each kind logged at once, the rest in one line per window.
        # A slow machine may spread the attempts over several windows: one
        # line each.
        pattern = (r"rejected (\d+) more connections from 127\.0\.0\.1 in \d+ s: "
                   r"too many wrong ids from this address (\d+), unknown device id (\d+)")
        end = time.time() + 30
        while True:
            more = re.findall(pattern, server.stdout())
            total = sum(int(m[0]) for m in more)
            if total >= attempts - 2 or time.time() > end:
                break
            time.sleep(0.05)
        self.assertTrue(more, server.stdout())
        self.assertEqual(attempts - 2, total)
        looked_at = sum(int(m[2]) for m in more)
        # Ten at once, then one a second: the rest were refused unexamined.
        self.assertLessEqual(looked_at + 1, 10 + took + 1)
        out = server.stdout()
        self.assertLess(out.count("\n"), 11 + len(more), out)
        self.assertEqual(1, out.count("unknown device id\n"), out)
        self.assertEqual(1, out.count("too many wrong ids from this address\n"), out)
        unit.close()
        # The right id gets in again as the address earns attempts back.
        end = time.time() + 30
        while refused(server.port, auth_line(GOOD_ID)) and time.time() < end:
            time.sleep(0.5)
        self.assertLess(time.time(), end)
        self.assert_no_traceback(server)

    def test_descriptor_exhaustion_refuses_without_spinning_and_lets_a_unit_in(self):
        server = self.server(nofile=64)
        idle = []
        for _ in range(150):
            try:
                idle.append(socket.create_connection(("127.0.0.1", server.port), timeout=5))
            except OSError:
                break
        time.sleep(1.5)   # the silent ones are old enough to be evicted
        unit = None
        end = time.time() + 30
        while time.time() < end:
            try:
                unit = FakeUnit(server.port, timeout=5)
                if unit.accepted():
                    break
            except OSError:
                pass
            time.sleep(0.2)
        self.assertLess(time.time(), end, server.stdout())
        unit.send(b"".join(record(t, t == 0) for t in range(100)))
        self.assertEqual(100, len(server.records_of(at_least=100)))
        for s in idle:
            s.close()
        unit.close()
        self.assertTrue(server.wait_out(r"car7: disconnected"))
        out = server.stdout()
        self.assertEqual(1, out.count("out of file descriptors"), out)
        self.assertLess(out.count("\n"), 20, out)
        self.assert_no_traceback(server)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """A mosquitto of the test's own on a loopback port."""

    def __init__(self, tmp, port=None):
        self.port = port or free_port()
        conf = os.path.join(tmp, f"mosquitto-{self.port}.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                    "persistence false\nmax_queued_messages 0\n")
        self.p = subprocess.Popen([MOSQUITTO, "-c", conf], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        end = time.time() + 10
        while time.time() < end:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("mosquitto did not start")

    def stop(self):
        self.p.terminate()
        self.p.wait()


class Watcher:
    """An independent MQTT client (paho) collecting what the broker delivers."""

    def __init__(self, port, topic="twp/#"):
        self.messages = []
        self.lock = threading.Lock()
        self.client = mqtt.Client(client_id=f"watcher-{time.time_ns()}", clean_session=True)
        self.client.on_message = self._message
        subscribed = threading.Event()
        self.client.on_subscribe = lambda *_: subscribed.set()
        self.client.on_connect = lambda c, *_: c.subscribe(topic, 0)
        self.client.connect("127.0.0.1", port, 30)
        self.client.loop_start()
        assert subscribed.wait(10)

    def _message(self, client, userdata, msg):
        with self.lock:
            self.messages.append((msg.topic, msg.payload, msg.retain))

    def on(self, topic, at_least=1, seconds=20):
        end = time.time() + seconds
        while True:
            with self.lock:
                got = [(p, r) for t, p, r in self.messages if t == topic]
            if len(got) >= at_least or time.time() > end:
                return got
            time.sleep(0.05)

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()


class ScaleOut(ServerCase):
    def setUp(self):
        super().setUp()
        self.brokers, self.watchers = [], []

    def tearDown(self):
        for w in self.watchers:
            w.stop()
        super().tearDown()
        for b in self.brokers:
            b.stop()

    def broker(self, port=None):
        b = Broker(self.tmp.name, port)
        self.brokers.append(b)
        return b

    def watcher(self, port):
        w = Watcher(port)
        self.watchers.append(w)
        return w

    def test_workers_share_the_port_and_carry_every_unit(self):
        names = [f"car{i}" for i in range(8)]
        server = self.server(extra=["--workers", "3"] + sum(
            (["--device", f"{n}=id-{n}"] for n in names), []))
        workers = subprocess.run(["pgrep", "-P", str(server.p.pid), "-f", "twp_intake"],
                                 capture_output=True, text=True).stdout.split()
        self.assertEqual(3, len(workers))
        units = [FakeUnit(server.port, device_id=f"id-{n}") for n in names]
        self.assertTrue(all(u.accepted() for u in units))
        for u in units:
            u.send(b"".join(record(t, t == 0) for t in range(300)))
        for n in names:
            self.assertEqual(list(range(300)), [r["msg"]["s"]["t"] for r in
                                                server.records_of(n, at_least=300)], n)
        self.assertTrue(server.listed(r"8 units connected, 0 connections rejected"),
                        server.stdout())
        # A request reaches a unit whichever worker holds it, and its reply is printed.
        for n, u in zip(names, units):
            server.command(f'send {n} {{"getVer":null}}\n')
            self.assertEqual(b'{"getVer":null}\r\n', u.file.readline())
            u.send(b'{"ver":{"name":"TWP","unit":"%s"}}\r\n' % n.encode())
        for n in names:
            self.assertTrue(server.wait_out(rf'{n} reply: {{"ver":{{"name":"TWP","unit":"{n}"}}}}'))
        # Stopping the server flushes every worker's record files.
        for u in units:
            u.send(b"".join(record(t) for t in range(300, 310)))
        time.sleep(0.3)
        server.stop()
        for n in names:
            self.assertEqual(list(range(310)), [r["msg"]["s"]["t"] for r in server.records_of(n)
                                                if "s" in r["msg"]], n)
        self.assert_no_traceback(server)

    def test_workers_together_slow_wrong_ids_as_one_process(self):
        server = self.server(extra=["--workers", "3"])
        attempts = 120
        start = time.time()
        for i in range(attempts):
            self.assertTrue(refused(server.port, auth_line(f"guess-{i}")))
        took = time.time() - start
        self.assertTrue(server.listed(rf"0 units connected, {attempts} connections rejected"))

        def counted():
            out = server.stdout()
            kinds = {"unknown device id": 0, "too many wrong ids from this address": 0}
            for kind in kinds:
                kinds[kind] = len(re.findall(rf"rejected a unit from .*: {kind}\n", out)) + sum(
                    int(n) for n in re.findall(rf"{kind} (\d+)", out))
            return kinds
        end = time.time() + 30
        while sum(counted().values()) < attempts and time.time() < end:
            time.sleep(0.2)
        kinds = counted()
        self.assertEqual(attempts, sum(kinds.values()), server.stdout())
        # Three workers looked at no more ids than one process would have.
        self.assertLessEqual(kinds["unknown device id"], 10 + took + 3)
        self.assert_no_traceback(server)

    def test_every_record_is_published_to_the_broker(self):
        broker = self.broker()
        watch = self.watcher(broker.port)
        for workers in ("1", "2"):
            with self.subTest(workers=workers):
                server = self.server(extra=["--workers", workers, "--mqtt",
                                            f"127.0.0.1:{broker.port}"])
                with watch.lock:
                    watch.messages.clear()
                self.stream(server, 100)
                with open(os.path.join(server.records, "car7.jsonl"), "rb") as f:
                    stored = f.read().splitlines()
                got = watch.on("twp/car7", at_least=100)
                self.assertEqual(stored, [p for p, _ in got])
                meta = watch.on("twp/car7/meta")
                self.assertEqual("Speed", json.loads(meta[-1][0])[0]["nm"])
                states = watch.on("twp/car7/state", at_least=2)
                self.assertEqual([True, False], [json.loads(p)["connected"]
                                                 for p, _ in states[-2:]])
                self.assertEqual("SN7", json.loads(states[-1][0])["sn"])
                server.stop()
                self.assert_no_traceback(server)
        # The description and state are retained for subscribers that come later.
        late = self.watcher(broker.port)
        self.assertEqual([True], [r for _, r in late.on("twp/car7/meta")])
        self.assertFalse(json.loads(late.on("twp/car7/state")[0][0])["connected"])

    def test_a_broker_away_holds_nothing_up_and_is_found_again(self):
        port = free_port()
        server = self.server(extra=["--mqtt", f"127.0.0.1:{port}"])
        unit, recs = self.stream(server, 200, closing=False)
        self.assertEqual(200, len(recs))
        self.assertTrue(server.wait_out(rf"broker 127\.0\.0\.1:{port}: .*retrying"))
        broker = self.broker(port)
        watch = self.watcher(broker.port)
        self.assertTrue(server.wait_out(r"connected to the broker .* again"))
        self.assertTrue(server.wait_out(r"200 records were not published"))
        unit.send(b"".join(record(t) for t in range(200, 250)))
        got = watch.on("twp/car7", at_least=50)
        self.assertEqual(list(range(200, 250)), [json.loads(p)["msg"]["s"]["t"] for p, _ in got])
        self.assertEqual(250, len(server.records_of(at_least=250)))
        unit.close()
        out = server.stdout()
        self.assertEqual(1, len(re.findall(r"broker .*retrying", out)), out)
        self.assert_no_traceback(server)


def main():
    global SERVER
    if len(sys.argv) < 2 or not os.path.exists(sys.argv[1]):
        print(__doc__)
        return 77
    SERVER = sys.argv[1]
    suite = unittest.TestSuite()
    cases = [Console, Hostile]
    if MOSQUITTO and mqtt:
        cases.append(ScaleOut)
    else:
        print("no mosquitto or paho-mqtt: the broker cases are left out")
    for case in cases:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
