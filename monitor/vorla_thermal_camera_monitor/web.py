"""The web view: the live picture, temperatures, regions, the camera's state
and its everyday controls in a browser, served by the monitor.

    vorla-thermal-monitor --web                      # http://127.0.0.1:8088/ on this machine only
    vorla-thermal-monitor --web --listen 0.0.0.0 --token-file /etc/vorla/token

Frames travel to the page as raw temperatures over a WebSocket and the page
draws them itself: every pixel's temperature is exact under the cursor,
palette and range change without asking the board, and the board encodes
each frame once, whatever the number of viewers.
"""
from __future__ import annotations

import argparse
import os
from pathlib import Path
from typing import TYPE_CHECKING

from .logline import INFO
from .plugins import MissingExtra
from .shared import AlarmEvent, Shared, shared

if TYPE_CHECKING:
    from vorla_thermal_camera_controls import StreamEvent, TimedFrame

    from .plugin import MonitorContext, SecondFigures
    from .web_server import WebServer

__all__ = ["WebPlugin", "add_arguments", "create", "DEFAULT_PORT", "TOKEN_ENVIRONMENT"]

DEFAULT_PORT = 8088
TOKEN_ENVIRONMENT = "VORLA_MONITOR_TOKEN"


def _default_snapshot_dir() -> Path:
    # systemd's StateDirectory= when run as a service, else the user's state folder.
    state = os.environ.get("STATE_DIRECTORY")
    if state:
        return Path(state.split(":")[0]) / "snapshots"
    return Path(os.environ.get("XDG_STATE_HOME", Path.home() / ".local" / "state")) / "vorla-thermal-monitor" / "snapshots"


def _figure(figures: object, *names: str) -> object:
    for name in names:
        if hasattr(figures, name):
            return getattr(figures, name)
    return None


class WebPlugin:
    name = "web"

    def __init__(self, server: WebServer, board: Shared) -> None:
        self.server = server
        self._board = board

    @property
    def url(self) -> str:
        return self.server.url

    def start(self, context: MonitorContext) -> None:
        self.server.start(context)
        self._board.subscribe(self._on_alarm)
        self._board.log(f"web view on {self.server.url}", INFO)

    def on_frame(self, frame: TimedFrame) -> None:
        hub = self.server.hub
        if hub is not None:
            hub.offer(frame)

    def on_event(self, event: StreamEvent) -> None:
        self.server.announce({"type": "event", "kind": event.kind, "message": event.message, "at_ns": event.at_ns})
        self.server.announce(self.server.state_message())

    def on_second(self, figures: SecondFigures) -> None:
        regions = {name: {"min": f.min_c, "max": f.max_c, "mean": f.mean_c}
                   for name, f in self._board.region_figures().items()}
        self.server.announce({"type": "figures", "frames": _figure(figures, "frames"),
                              "missed": _figure(figures, "missed"), "regions": regions})

    def _on_alarm(self, event: AlarmEvent) -> None:
        self.server.announce({"type": "alarm", "kind": event.kind, "name": event.name, "region": event.region,
                              "message": event.message, "at_ns": event.at_ns})

    def stop(self) -> None:
        self._board.unsubscribe(self._on_alarm)
        self.server.stop()


def add_arguments(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("web view")
    group.add_argument("--web", action="store_true", help="serve the live view to browsers")
    group.add_argument("--listen", default="127.0.0.1", metavar="ADDRESS",
                       help="address to serve on (default 127.0.0.1: this machine only; any other needs a token)")
    group.add_argument("--port", type=int, default=DEFAULT_PORT, help=f"port of the web view (default {DEFAULT_PORT})")
    group.add_argument("--token", metavar="TOKEN",
                       help="the token every viewer presents (visible to other users in the process list: "
                            f"prefer --token-file or the environment variable {TOKEN_ENVIRONMENT})")
    group.add_argument("--token-file", type=Path, metavar="FILE", help="read the token from the first line of FILE")
    group.add_argument("--snapshot-dir", type=Path, metavar="DIR",
                       help="where the page's snapshots go (default: the service's state directory, "
                            "or ~/.local/state/vorla-thermal-monitor/snapshots)")


def _token(args: argparse.Namespace) -> str | None:
    if args.token_file is not None:
        lines = args.token_file.read_text(encoding="utf-8").splitlines()
        return lines[0].strip() if lines and lines[0].strip() else None
    if args.token:
        return str(args.token)
    return os.environ.get(TOKEN_ENVIRONMENT) or None


def create(args: argparse.Namespace) -> WebPlugin | None:
    if not args.web:
        return None
    try:
        from .web_server import WebServer
    except ImportError as error:
        raise MissingExtra("--web", "web") from error
    if not 0 <= args.port <= 65535:
        raise ValueError(f"--port {args.port}: a port is 0 to 65535")
    recordings = getattr(args, "record", None)
    board = shared(args)
    server = WebServer(args.listen, args.port, _token(args), args.snapshot_dir or _default_snapshot_dir(),
                       Path(recordings) if recordings else None, board)
    return WebPlugin(server, board)
