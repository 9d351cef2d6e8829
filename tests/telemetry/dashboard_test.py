#!/usr/bin/env python3
"""The whole unit streaming to twp-server's dashboard, seen in headless Chromium.

usage: dashboard_test.py TWP TWP_SERVER_SCRIPT CHROMIUM [--via-broker]

The unit drives the simulated circuit (--gps sim) and streams through the modem
model to twp-server, which serves its dashboard (with --via-broker: twp-server
publishes to a mosquitto of the test's own and a second twp-server, which takes
no units, serves the dashboard from the broker); Chromium shows the page, and
the test reads the page through the browser's DevTools protocol: the car moves
on the track map, the channels carry values, a lap time appears, and a request
typed into the page is answered by the unit. Exit 0 when it passes, 77 when it
cannot run (no Chromium, no aiohttp, no mosquitto).
"""

import asyncio
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

try:
    import aiohttp
except ImportError:
    aiohttp = None

DEVICE_ID = "c0ffee-car7"
MOSQUITTO = shutil.which("mosquitto") or (
    "/usr/sbin/mosquitto" if os.path.exists("/usr/sbin/mosquitto") else None)
STATE_JS = r"""(() => {
  const c = document.querySelector('[data-unit="car7"]');
  if (!c) return null;
  const m = c.querySelector('.map');
  const rows = [...c.querySelectorAll('.channels tbody tr')].map(
      r => [...r.children].map(td => td.textContent));
  return {connected: c.dataset.connected, x: m.dataset.x, y: m.dataset.y,
          lat: m.dataset.lat, lon: m.dataset.lon,
          count: c.querySelector('.lap-count').textContent,
          last: c.querySelector('.lap-last').textContent,
          best: c.querySelector('.lap-best').textContent,
          pred: c.querySelector('.lap-pred').textContent,
          samples: c.querySelector('.chart').dataset.samples || '0',
          replies: [...c.querySelectorAll('.requests li.reply')].map(li => li.textContent),
          rows};
})()"""
SEND_JS = r"""(() => {
  const c = document.querySelector('[data-unit="car7"]');
  c.querySelector('.request-text').value = '{"getVer":null}';
  c.querySelector('.request').requestSubmit();
  return true;
})()"""


class Lines:
    """A child's standard output, collected on a thread."""

    def __init__(self, proc):
        self.text = ""
        self.lock = threading.Lock()
        threading.Thread(target=self._pump, args=(proc.stdout,), daemon=True).start()

    def _pump(self, stream):
        for line in iter(stream.readline, b""):
            with self.lock:
                self.text += line.decode(errors="replace")

    def wait(self, pattern, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            with self.lock:
                found = re.search(pattern, self.text)
            if found:
                return found
            time.sleep(0.05)
        raise AssertionError(f"no {pattern!r} in:\n{self.text}")


def configure(twp, data):
    cfg = {"btCfg": {"btEn": 0}, "cellCfg": {"cellEn": 1, "apnHost": "internet", "apnUser": "",
                                             "apnPass": "pw"},
           "telCfg": {"bgStream": 1, "deviceId": DEVICE_ID, "host": "127.0.0.1"}}
    inp = '{"setConnCfg":' + json.dumps(cfg, separators=(",", ":")) + '}\r{"flashCfg":null}\r'
    r = subprocess.run([twp, "--data", data, "--clock", "fast"], input=inp.encode(),
                       capture_output=True, timeout=30)
    assert b'{"flashCfg":{"rc":1}}' in r.stdout, r.stdout


async def devtools_page(profile, url):
    """The DevTools WebSocket of Chromium's page showing `url`."""
    port_file = os.path.join(profile, "DevToolsActivePort")
    end = time.time() + 30
    while not os.path.exists(port_file) and time.time() < end:
        await asyncio.sleep(0.1)
    with open(port_file) as f:
        port = int(f.readline())
    async with aiohttp.ClientSession() as http:
        while time.time() < end:
            async with http.get(f"http://127.0.0.1:{port}/json/list") as r:
                pages = [p for p in await r.json() if p.get("url", "").startswith(url)]
            if pages:
                return pages[0]["webSocketDebuggerUrl"]
            await asyncio.sleep(0.1)
    raise AssertionError("Chromium shows no dashboard page")


class Page:
    def __init__(self, ws):
        self.ws = ws
        self.ids = 0

    async def call(self, method, **params):
        self.ids += 1
        await self.ws.send_json({"id": self.ids, "method": method, "params": params})
        while True:
            msg = await self.ws.receive_json()
            if msg.get("id") == self.ids:
                return msg["result"]

    async def eval(self, expression):
        result = await self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result["result"].get("value")


async def watch(page, until, seconds):
    """Page states until `until(states)` holds; fails after `seconds`."""
    states = []
    end = time.time() + seconds
    while time.time() < end:
        state = await page.eval(STATE_JS)
        if state:
            states.append(state)
            if until(states):
                return states
        await asyncio.sleep(0.1)
    raise AssertionError(f"the page never showed it; last: {states[-1:] or None}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_broker(tmp):
    port = free_port()
    conf = os.path.join(tmp, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    broker = subprocess.Popen([MOSQUITTO, "-c", conf], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    end = time.time() + 10
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return broker, port
        except OSError:
            time.sleep(0.05)
    raise AssertionError("mosquitto did not start")


async def run(twp, server_script, chromium, tmp, via_broker):
    data = os.path.join(tmp, "car7")
    configure(twp, data)
    procs = []
    args = [sys.executable, server_script, "--bind", "127.0.0.1", "--port", "0", "--no-stdin",
            "--device", "car7=" + DEVICE_ID, "--record-dir", os.path.join(tmp, "records")]
    if via_broker:
        broker, broker_port = start_broker(tmp)
        procs.append(broker)
        args += ["--workers", "2", "--mqtt", f"127.0.0.1:{broker_port}", "--mqtt-requests"]
    else:
        args += ["--http", "0"]
    server = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    procs.append(server)
    try:
        out = Lines(server)
        port = int(out.wait(r"listening on 127\.0\.0\.1:(\d+)").group(1))
        if via_broker:
            watcher = subprocess.Popen([sys.executable, server_script, "--no-stdin", "--from-mqtt",
                                        f"127.0.0.1:{broker_port}", "--mqtt-requests",
                                        "--http", "0"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            procs.append(watcher)
            out = Lines(watcher)
        url = out.wait(r"dashboard on (http://127\.0\.0\.1:\d+/)").group(1)
        profile = os.path.join(tmp, "chromium")
        procs.append(subprocess.Popen(
            [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--window-size=1200,1000",
             "--no-default-browser-check", "--user-data-dir=" + profile,
             "--remote-debugging-port=0", url],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        async with aiohttp.ClientSession() as http:
            ws = await http.ws_connect(await devtools_page(profile, url), max_msg_size=0)
            page = Page(ws)
            procs.append(subprocess.Popen(
                [twp, "--data", data, "--usb", "none", "--gps", "sim", "--clock", "fast",
                 "--for", "600", "--telemetry", f"sim900:server=127.0.0.1:{port}"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            # The car moves on the map and a lap time appears.
            lap = re.compile(r"^1:0\d\.\d{3}$")
            states = await watch(page, lambda s: lap.match(s[-1]["last"]) and len(
                {(x.get("lat"), x.get("lon")) for x in s if x.get("x")}) >= 5, 120)
            last = states[-1]
            assert last["connected"] == "true", last
            assert int(last["count"]) >= 1 and lap.match(last["best"]), last
            rows = {r[0]: r for r in last["rows"]}
            assert {"Latitude", "Longitude", "Speed", "LapCount", "LapTime"} <= set(rows), rows
            assert rows["Speed"][2] == "MPH" and float(rows["Speed"][1]) > 0, rows["Speed"]
            assert int(last["samples"]) > 10, last
            # A request typed into the page goes to the unit; its reply is shown.
            assert await page.eval(SEND_JS)
            states = await watch(page, lambda s: any('"ver"' in r for r in s[-1]["replies"]), 30)
            assert any('"name":"TWP"' in r for r in states[-1]["replies"]), states[-1]["replies"]
            if os.environ.get("TWP_DASHBOARD_SHOT"):
                # A picture of the page for a person to look at.
                shot = await page.call("Page.captureScreenshot", format="png")
                with open(os.environ["TWP_DASHBOARD_SHOT"], "wb") as f:
                    f.write(base64.b64decode(shot["data"]))
            await ws.close()
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def main():
    if len(sys.argv) < 4 or aiohttp is None or not shutil.which(sys.argv[3]):
        print(__doc__)
        return 77
    twp, server_script, chromium = sys.argv[1:4]
    via_broker = "--via-broker" in sys.argv[4:]
    if via_broker and not MOSQUITTO:
        print("no mosquitto")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        asyncio.run(run(twp, server_script, chromium, tmp, via_broker))
    print(f"dashboard{' through the broker' if via_broker else ''}: the car moved on the map, "
          "a lap time appeared, a request was answered")
    return 0


if __name__ == "__main__":
    sys.exit(main())
