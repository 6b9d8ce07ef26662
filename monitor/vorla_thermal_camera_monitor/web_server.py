"""The web view's HTTP and WebSocket server (aiohttp), run on an event loop of
its own thread beside the camera reader."""
from __future__ import annotations

import asyncio
import io
import json
import math
import re
import threading
import time
from collections.abc import Awaitable, Callable
from dataclasses import asdict, is_dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np
from aiohttp import WSMsgType, web

from .logline import INFO, WARNING
from .palettes import DEFAULT_PALETTE, PALETTES, colourise
from .png import encode_png
from .regions import celsius, temperatures
from .shared import Shared
from .web_guard import Guard
from .web_hub import FrameHub, Viewer

if TYPE_CHECKING:
    from .plugin import MonitorContext

__all__ = ["WebServer", "MAX_REQUEST_BYTES", "MAX_MESSAGE_BYTES"]

STATIC = Path(__file__).resolve().parent / "static"
# The page's own files: served by name from this table, never by a path
# taken from the request.
PAGE_FILES = {"index.html": "text/html", "app.js": "text/javascript", "style.css": "text/css"}
MAX_REQUEST_BYTES = 16 * 1024
MAX_MESSAGE_BYTES = 4 * 1024
AUTH_WAIT_S = 5.0
CONTROL_TIMEOUT_S = 5.0
_FILE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,127}")
SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
                               "frame-ancestors 'none'",
    "X-Frame-Options": "DENY",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Cache-Control": "no-store",
}


def _plain(value: object) -> object:
    """A dataclass or enum as JSON-friendly values."""
    if is_dataclass(value) and not isinstance(value, type):
        return {k: _plain(v) for k, v in asdict(value).items()}
    if hasattr(value, "name") and hasattr(value, "value") and isinstance(getattr(value, "value"), int):
        return str(getattr(value, "name")).lower()
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


class ControlError(ValueError):
    """A control request the page may not make, or with a wrong value."""


def _number(value: object, whole: bool, low: float, high: float, refusal: str) -> float:
    """`value` when it is a number (a whole one if `whole`) from `low` to
    `high`. JSON's true and false are not numbers here, though Python counts
    them as ints; NaN fails the range check."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or (whole and not isinstance(value, int)):
        raise ControlError(refusal)
    # Compared as they came: float() of a huge JSON integer would overflow.
    if not low <= value <= high:
        raise ControlError(refusal)
    return value


def _setter(name: str, value: object) -> Callable[[Any], None]:
    """The call that sets the camera property `name` to `value`."""
    def set_property(c: Any) -> None:
        setattr(c, name, value)
    return set_property


def _camera_action(body: dict[str, Any]) -> tuple[Callable[[Any], object], dict[str, object], str]:
    """The camera call of one control request, the settings it changes, and
    what it does in words. Only these few reach the camera: nothing that
    writes flash, calibration or firmware exists here."""
    from vorla_thermal_camera_controls import Gain

    action, value = body.get("action"), body.get("value")
    if action == "shutter":
        # The monitor's own stream goes on through the freeze (its frames are
        # marked frozen): waiting here would consume the frames it reads.
        return (lambda c: c.trigger_shutter(wait=False)), {}, "shutter closed for a flat-field correction"
    if action == "emissivity":
        e = float(_number(value, False, 1 / 128, 1.0, "emissivity is a number from 0.01 to 1.0"))
        return _setter("emissivity", e), {"emissivity": e}, f"emissivity set to {e:g}"
    if action == "gain":
        if value not in ("high", "low"):
            raise ControlError("gain is 'high' (everyday temperatures) or 'low' (hot objects)")
        g = Gain.HIGH if value == "high" else Gain.LOW
        return _setter("gain", g), {"gain": g}, f"gain set to {value}"
    if action == "distance":
        d = int(_number(value, True, 0, 32767, "distance is a whole number from 0 to 32767"))
        return _setter("distance", d), {"distance": d}, f"distance set to {d}"
    if action == "auto_shutter":
        if not isinstance(value, bool):
            raise ControlError("auto_shutter is true or false")
        on = bool(value)

        def set_auto(c: Any) -> None:
            c.set_auto_shutter(on)
        return set_auto, {"auto_shutter": on}, f"automatic shutter {'on' if on else 'off'}"
    raise ControlError("the page controls shutter, emissivity, gain, distance and auto_shutter only")


class WebServer:
    """The page, its WebSocket and its few API calls, on `listen`:`port`."""

    def __init__(self, listen: str, port: int, token: str | None, snapshot_dir: Path,
                 recordings_dir: Path | None, board: Shared) -> None:
        self._listen, self._port = listen, port
        self._token = token
        self._guard = Guard(listen, port, token)
        self._snapshots = snapshot_dir
        self._recordings = recordings_dir
        self._board = board
        self._context: MonitorContext | None = None
        self._loop: asyncio.AbstractEventLoop | None = None
        self._thread: threading.Thread | None = None
        self._runner: web.AppRunner | None = None
        self._sockets: set[web.WebSocketResponse] = set()
        self.hub: FrameHub | None = None
        self.url = ""

    # ---- life ----------------------------------------------------------------

    def start(self, context: MonitorContext) -> None:
        self._context = context
        ready: list[BaseException | None] = []
        started = threading.Event()

        def run() -> None:
            loop = asyncio.new_event_loop()
            self._loop = loop
            try:
                loop.run_until_complete(self._open())
                ready.append(None)
            except BaseException as error:  # reported to start() below
                ready.append(error)
                started.set()
                loop.close()
                return
            started.set()
            try:
                loop.run_forever()
            finally:
                loop.run_until_complete(self._close())
                loop.run_until_complete(loop.shutdown_default_executor())
                loop.close()

        self._thread = threading.Thread(target=run, name="monitor-web", daemon=True)
        self._thread.start()
        if not started.wait(10.0):
            raise RuntimeError(f"the web view did not start on {self._listen}:{self._port} within 10 s")
        if ready[0] is not None:
            raise RuntimeError(f"the web view cannot listen on {self._listen}:{self._port}: {ready[0]}") from ready[0]

    def stop(self) -> None:
        loop, thread = self._loop, self._thread
        if loop is None or thread is None:
            return
        if loop.is_running():
            loop.call_soon_threadsafe(loop.stop)
        thread.join(1.0)
        self._thread = None

    async def _open(self) -> None:
        self.hub = FrameHub(asyncio.get_running_loop())
        app = web.Application(client_max_size=MAX_REQUEST_BYTES, middlewares=[self._checks])
        app.router.add_get("/", self._index)
        for name in PAGE_FILES:
            app.router.add_get(f"/{name}", self._page_file)
        app.router.add_get("/api/hello", self._hello)
        app.router.add_post("/api/control", self._control)
        app.router.add_post("/api/snapshot", self._snapshot)
        app.router.add_get("/api/files", self._files)
        app.router.add_get("/files/{name}", self._download)
        app.router.add_get("/ws", self._websocket)
        self._runner = web.AppRunner(app, access_log=None, handle_signals=False, shutdown_timeout=0.5)
        await self._runner.setup()
        site = web.TCPSite(self._runner, self._listen, self._port, reuse_address=True)
        await site.start()
        host, port = self._runner.addresses[0][:2]
        self._guard.port = port
        shown = f"[{host}]" if ":" in host else host
        self.url = f"http://{shown}:{port}/"

    async def _close(self) -> None:
        for ws in list(self._sockets):
            await ws.close(code=1001, message=b"monitor stopping")
        if self._runner is not None:
            await self._runner.cleanup()

    # ---- reader thread ---------------------------------------------------------

    def announce(self, message: dict[str, object]) -> None:
        loop = self._loop
        if self.hub is not None and loop is not None and loop.is_running():
            self.hub.announce(message)

    # ---- checks ------------------------------------------------------------------

    @web.middleware
    async def _checks(self, request: web.Request,
                      handler: Callable[[web.Request], Awaitable[web.StreamResponse]]) -> web.StreamResponse:
        host = request.headers.get("Host")
        if not self._guard.host_ok(host):
            return self._refuse(421, "this monitor answers to its own address only")
        if request.method not in ("GET", "HEAD", "POST"):
            return self._refuse(405, "method not allowed")
        unsafe = request.method == "POST" or request.path == "/ws"
        if unsafe and not self._guard.origin_ok(request.headers.get("Origin"), host):
            return self._refuse(403, "requests from other sites are refused")
        needs_token = request.path.startswith(("/api/", "/files/"))
        if needs_token and not self._guard.bearer_ok(request.headers.get("Authorization")):
            return self._refuse(401, "a valid token is needed")
        response = await handler(request)
        response.headers.update(SECURITY_HEADERS)
        return response

    @staticmethod
    def _refuse(status: int, message: str) -> web.Response:
        response = web.json_response({"error": message}, status=status)
        response.headers.update(SECURITY_HEADERS)
        return response

    async def _json_body(self, request: web.Request) -> dict[str, Any]:
        if request.content_type != "application/json":
            raise web.HTTPUnsupportedMediaType(text="send application/json")
        try:
            body = await request.json()
        except (ValueError, UnicodeDecodeError):
            raise web.HTTPBadRequest(text="the body is not JSON") from None
        if not isinstance(body, dict):
            raise web.HTTPBadRequest(text="the body is a JSON object")
        return body

    # ---- the page --------------------------------------------------------------

    async def _index(self, request: web.Request) -> web.StreamResponse:
        return self._page("index.html")

    async def _page_file(self, request: web.Request) -> web.StreamResponse:
        return self._page(request.path.lstrip("/"))

    @staticmethod
    def _page(name: str) -> web.Response:
        return web.Response(body=(STATIC / name).read_bytes(), content_type=PAGE_FILES[name], charset="utf-8")

    def state_message(self) -> dict[str, object]:
        assert self._context is not None
        state = self._context.state()
        return {"type": "state", "status": state.status, "since_ns": state.since_ns,
                "reason": state.reason, "serial": state.serial}

    async def _hello(self, request: web.Request) -> web.StreamResponse:
        assert self._context is not None
        regions = [{"name": r.name, "x": r.x, "y": r.y, "width": r.width, "height": r.height}
                   for r in self._board.regions]
        alarms = [{"type": "alarm", "kind": a.kind, "name": a.name, "message": a.message, "at_ns": a.at_ns}
                  for a in self._board.active_alarms()]
        return web.json_response({"state": self.state_message(), "regions": regions, "alarms": alarms,
                                  "palettes": PALETTES, "default_palette": DEFAULT_PALETTE,
                                  "settings": _plain(self._context.settings())})

    # ---- camera controls ---------------------------------------------------------

    async def _control(self, request: web.Request) -> web.StreamResponse:
        assert self._context is not None
        body = await self._json_body(request)
        try:
            action, changes, words = _camera_action(body)
        except ControlError as error:
            return web.json_response({"error": str(error)}, status=400)
        context = self._context

        def run() -> None:
            if changes:
                # applied on the camera and put back after every reconnect
                context.update_settings(**changes)
            else:
                context.run_on_camera(action, CONTROL_TIMEOUT_S)

        try:
            await asyncio.get_running_loop().run_in_executor(None, run)
        except Exception as error:  # the camera refused, timed out or is gone: the page shows why
            self._board.log(f"web: {words} failed: {error}", WARNING)
            return web.json_response({"error": f"{words.split(' ')[0]} failed: {error}"}, status=503)
        self._board.log(f"web: {words}", INFO)
        return web.json_response({"done": words})

    # ---- snapshots and files ---------------------------------------------------------

    async def _snapshot(self, request: web.Request) -> web.StreamResponse:
        assert self.hub is not None
        body = await self._json_body(request)
        palette = body.get("palette", DEFAULT_PALETTE)
        if palette not in PALETTES:
            return web.json_response({"error": f"palette is one of {', '.join(PALETTES)}"}, status=400)
        low, high = body.get("low_c"), body.get("high_c")
        locked = all(isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)
                     for v in (low, high))
        frame = self.hub.latest()
        if frame is None:
            return web.json_response({"error": "no frame yet"}, status=503)
        range_c = (float(low), float(high)) if locked else None  # type: ignore[arg-type]
        files = await asyncio.get_running_loop().run_in_executor(
            None, self._write_snapshot, frame, str(palette), range_c)
        self._board.log(f"web: snapshot {', '.join(files)}", INFO)
        return web.json_response({"files": files})

    def _write_snapshot(self, frame: Any, palette: str, range_c: tuple[float, float] | None) -> list[str]:
        temps = np.array(temperatures(frame.frame), dtype=np.uint16)
        if range_c is None:
            low_raw, high_raw = float(temps.min()), float(temps.max())
        else:
            low_raw, high_raw = ((c + 273.15) * 64 for c in range_c)
        stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime())
        stem = f"snapshot-{stamp}-{frame.sequence}"
        self._snapshots.mkdir(parents=True, exist_ok=True)
        png = encode_png(colourise(temps, low_raw, high_raw, palette), {
            "Software": "vorla-thermal-monitor", "Palette": palette,
            "Scale": f"{celsius(low_raw):.2f} C to {celsius(high_raw):.2f} C"})
        (self._snapshots / f"{stem}.png").write_bytes(png)
        raw = io.BytesIO()
        np.save(raw, temps, allow_pickle=False)
        (self._snapshots / f"{stem}.npy").write_bytes(raw.getvalue())
        return [f"{stem}.png", f"{stem}.npy"]

    def _own_files(self) -> dict[str, Path]:
        """Name -> path of every file the monitor offers: its snapshots and the
        recorder's files. Downloads are looked up here by name only."""
        found: dict[str, Path] = {}
        for folder in (self._recordings, self._snapshots):
            if folder is None or not folder.is_dir():
                continue
            for entry in folder.iterdir():
                if _FILE_NAME.fullmatch(entry.name) and entry.is_file() and not entry.is_symlink():
                    found[entry.name] = entry
        return found

    async def _files(self, request: web.Request) -> web.StreamResponse:
        files = await asyncio.get_running_loop().run_in_executor(None, self._own_files)
        listing = [{"name": n, "bytes": p.stat().st_size, "recording": p.parent == self._recordings}
                   for n, p in sorted(files.items())]
        return web.json_response({"files": listing})

    async def _download(self, request: web.Request) -> web.StreamResponse:
        name = request.match_info["name"]
        path = (await asyncio.get_running_loop().run_in_executor(None, self._own_files)).get(name)
        if path is None:
            return self._refuse(404, "no such file of this monitor")
        return web.FileResponse(path, headers={"Content-Disposition": f'attachment; filename="{name}"'})

    # ---- the live stream -----------------------------------------------------------------

    async def _websocket(self, request: web.Request) -> web.StreamResponse:
        assert self.hub is not None
        ws = web.WebSocketResponse(max_msg_size=MAX_MESSAGE_BYTES, heartbeat=20.0)
        await ws.prepare(request)
        self._sockets.add(ws)
        viewer = Viewer()
        sender: asyncio.Task[None] | None = None
        try:
            if not self._guard.bearer_ok(request.headers.get("Authorization")) and not await self._ws_login(ws):
                await ws.close(code=4401, message=b"a valid token is needed")
                return ws
            await ws.send_str(json.dumps(self.state_message()))
            self.hub.join(viewer)
            sender = asyncio.create_task(self._send_frames(ws, viewer))
            async for message in ws:
                if message.type == WSMsgType.ERROR:
                    break  # too large, or broken: the socket closes
        finally:
            self.hub.leave(viewer)
            if sender is not None:
                sender.cancel()
                await asyncio.gather(sender, return_exceptions=True)
            self._sockets.discard(ws)
        return ws

    async def _ws_login(self, ws: web.WebSocketResponse) -> bool:
        """A browser cannot put a header on a WebSocket: it sends the token
        as its first message, within a few seconds."""
        try:
            message = await ws.receive(timeout=AUTH_WAIT_S)
        except asyncio.TimeoutError:
            return False
        if message.type != WSMsgType.TEXT:
            return False
        try:
            offered = json.loads(message.data).get("token")
        except (ValueError, AttributeError):
            return False
        return isinstance(offered, str) and self._guard.token_ok(offered)

    async def _send_frames(self, ws: web.WebSocketResponse, viewer: Viewer) -> None:
        assert self.hub is not None
        while not ws.closed:
            await viewer.wake.wait()
            viewer.wake.clear()
            while viewer.texts:
                await ws.send_str(viewer.texts.popleft())
            encoded = self.hub.encoded_latest()
            if encoded is not None and encoded[0] != viewer.last_sequence:
                viewer.last_sequence = encoded[0]
                # Waits while the socket drains: meanwhile newer frames replace
                # this one in the hub, so a slow viewer skips frames.
                await ws.send_bytes(encoded[1])
                viewer.frames_sent += 1
                viewer.bytes_sent += len(encoded[1])
