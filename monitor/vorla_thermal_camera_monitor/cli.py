"""vorla-thermal-monitor: the camera's stream, headless, for as long as the
machine runs. It waits for the camera, streams it, gets it back after an
unplug, a reset or a hang, and logs one line per event on standard error
(journald-friendly). SIGTERM or Ctrl-C stops it cleanly (exit 0); a start
that cannot succeed ends it with one line and a non-zero exit."""
from __future__ import annotations

import argparse
import signal
import sys
import threading
from types import FrameType

from .logline import ERR, LogLine
from .plugins import MissingExtra, create_plugins, load_modules

EXIT_CANNOT_START = 2
PROG = "vorla-thermal-monitor"


def _number(text: str) -> int:
    return int(text, 0)


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog=PROG, description=__doc__)
    camera = p.add_argument_group("camera")
    camera.add_argument("--vid", type=_number, default=0x0BDA, help="USB vendor ID (default 0x0bda)")
    camera.add_argument("--pid", type=_number, default=0x5840, help="USB product ID (default 0x5840)")
    camera.add_argument("--picture", action="store_true",
                        help="stream the camera's picture only (default: raw temperatures)")
    camera.add_argument("--stabilise", type=float, default=0.0, metavar="S",
                        help="seconds between stream start and the switch to temperatures (default 0)")
    camera.add_argument("--watchdog", type=float, default=3.0, metavar="S",
                        help="a camera that sends no frame for S seconds is reopened (default 3)")
    camera.add_argument("--max-backoff", type=float, default=1.0, metavar="S",
                        help="longest wait between two opens while the camera is away (default 1)")
    held = p.add_argument_group("settings held across reconnects")
    held.add_argument("--emissivity", type=float, help="1/128 to 1.0")
    held.add_argument("--gain", choices=("low", "high"))
    held.add_argument("--distance", type=int, help="distance to the object, 0 to 32767")
    held.add_argument("--reflected-k", type=int, help="reflected temperature, 230 to 900 K")
    held.add_argument("--atmospheric-k", type=int, help="air temperature, 230 to 900 K")
    held.add_argument("--transmission", type=float, help="1/128 to 1.0")
    held.add_argument("--pseudo-color", type=int, metavar="N", help="palette 1 to 11")
    held.add_argument("--auto-shutter", choices=("on", "off"))
    return p


def settings_from(args: argparse.Namespace) -> object:
    from vorla_thermal_camera_controls import CameraSettings, Gain, PseudoColor

    return CameraSettings(
        emissivity=args.emissivity,
        gain=None if args.gain is None else (Gain.LOW if args.gain == "low" else Gain.HIGH),
        distance=args.distance, reflected_temperature_k=args.reflected_k,
        atmospheric_temperature_k=args.atmospheric_k, transmission=args.transmission,
        pseudo_color=None if args.pseudo_color is None else PseudoColor(args.pseudo_color),
        auto_shutter=None if args.auto_shutter is None else args.auto_shutter == "on")


def main(argv: list[str] | None = None) -> int:
    log = LogLine()
    p = parser()
    modules = load_modules()
    for module in modules:
        module.add_arguments(p)
    args = p.parse_args(argv)
    args.log_line = log
    try:
        from vorla_thermal_camera_controls import CameraSettings, ReconnectingStream

        settings = settings_from(args)
        assert isinstance(settings, CameraSettings)
        stream = ReconnectingStream(vid=args.vid, pid=args.pid, settings=settings,
                                    temperature_mode=not args.picture, stabilise_s=args.stabilise,
                                    watchdog_s=args.watchdog, max_backoff_s=args.max_backoff)
        plugins = create_plugins(modules, args)
    except MissingExtra as missing:
        print(f"{PROG}: {missing}", file=sys.stderr)
        return EXIT_CANNOT_START
    except (ValueError, TypeError, ImportError, OSError) as error:
        print(f"{PROG}: cannot start: {error}", file=sys.stderr)
        return EXIT_CANNOT_START

    from .service import Monitor

    monitor = Monitor(stream, plugins, log)

    def on_signal(number: int, _frame: FrameType | None) -> None:
        # Only a flag: the main thread stops the stream and the plugins.
        monitor.request_stop()

    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGTERM, on_signal)
        signal.signal(signal.SIGINT, on_signal)
    try:
        status = monitor.run()
    except Exception as error:
        log(f"the monitor failed: {error!r}", ERR)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
