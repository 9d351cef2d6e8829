"""twp-server's live dashboard: one page, its script and style, and a
WebSocket that carries the units' updates (aiohttp, Debian's python3-aiohttp).

Design: a browser gets the whole picture once when it connects (`snapshot`),
then only what changed (`unit` when a unit comes or goes, `updates` with the
latest values of the units whose records arrived, `request` for each request
sent and each reply). Messages are queued per browser; a browser that falls
more than `BACKLOG` messages behind loses its queue and gets a fresh snapshot
instead, so a slow browser never holds up the server or the other browsers.
Everything the page needs is served from twp-server/dashboard/; it loads
nothing from elsewhere.

The page may send requests to units. The dashboard listens on loopback unless
told otherwise, and a WebSocket whose Origin is not the dashboard's own page is
refused, so another site open in the same browser cannot drive the units.
"""

import asyncio
import collections
import json
import os
from urllib.parse import urlsplit

from aiohttp import WSMsgType, web

STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dashboard")
BACKLOG = 400


class Browser:
    def __init__(self, ws):
        self.ws = ws
        self.queue = collections.deque()
        self.wake = asyncio.Event()
        self.behind = False


class Dashboard:
    def __init__(self, hub):
        self.hub = hub
        self.browsers = set()
        self.runner = None

    async def start(self, bind, port):
        app = web.Application()
        app.router.add_get("/", self.index)
        app.router.add_get("/ws", self.websocket)
        app.router.add_static("/static/", STATIC)
        self.runner = web.AppRunner(app, access_log=None)
        await self.runner.setup()
        site = web.TCPSite(self.runner, bind, port)
        await site.start()
        return self.runner.addresses[0][1]

    async def index(self, request):
        return web.FileResponse(os.path.join(STATIC, "index.html"),
                                headers={"Cache-Control": "no-cache"})

    def snapshot(self):
        return json.dumps({"type": "snapshot",
                           "units": [v.as_dict() for v in self.hub.units.values()]},
                          separators=(",", ":"))

    def push(self, message):
        if not self.browsers:
            return
        text = json.dumps(message, separators=(",", ":"))
        for b in self.browsers:
            if len(b.queue) >= BACKLOG:
                b.behind = True
                b.queue.clear()
            elif not b.behind:
                b.queue.append(text)
            b.wake.set()

    async def sender(self, b):
        try:
            while not b.ws.closed:
                await b.wake.wait()
                b.wake.clear()
                if b.behind:
                    b.behind = False
                    b.queue.clear()
                    await b.ws.send_str(self.snapshot())
                while b.queue and not b.behind:
                    await b.ws.send_str(b.queue.popleft())
        except (ConnectionError, RuntimeError, asyncio.CancelledError):
            pass

    @staticmethod
    def same_origin(request):
        origin = request.headers.get("Origin")
        if origin is None:
            return True          # not a browser page (a tool or a test)
        return urlsplit(origin).netloc == request.host

    async def websocket(self, request):
        if not self.same_origin(request):
            raise web.HTTPForbidden(text="the dashboard's WebSocket serves its own page only")
        ws = web.WebSocketResponse(heartbeat=20, max_msg_size=64 * 1024)
        await ws.prepare(request)
        b = Browser(ws)
        self.browsers.add(b)
        if len(self.browsers) == 1:
            self.hub.set_watching(True)
        await ws.send_str(self.snapshot())
        task = asyncio.get_running_loop().create_task(self.sender(b))
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    self.from_browser(b, msg.data)
        finally:
            self.browsers.discard(b)
            b.wake.set()
            task.cancel()
            if not self.browsers:
                self.hub.set_watching(False)
        return ws

    def from_browser(self, b, text):
        try:
            msg = json.loads(text)
        except (ValueError, RecursionError):
            return
        if not isinstance(msg, dict) or msg.get("type") != "send":
            return
        name, req = msg.get("name"), msg.get("request")
        if not isinstance(name, str) or not isinstance(req, str):
            return
        error = self.hub.send(name, req.strip(), source="dashboard")
        if error:
            b.queue.append(json.dumps({"type": "error", "name": name, "text": error}))
            b.wake.set()
