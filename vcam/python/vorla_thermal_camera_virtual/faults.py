"""Faults of the virtual camera, for testing a program's recovery.

In a program run by `vorla-virtual-camera run`, `plugged_camera()` is the
camera the runner plugged in:

    from vorla_thermal_camera_virtual.faults import plugged_camera

    camera = plugged_camera()
    camera.unplug()              # the cable pulled: transfers end, the device is gone
    camera.plug_back()           # back, on a new device number
    camera.reset()               # the camera resets itself: off the bus, back 1 s later
    camera.hang()                # the firmware hangs: no frames, commands time out...
    camera.power_cycle()         # ...until it is power-cycled
    camera.wait_plugged(5.0)

The runner's options `--unplug-every`, `--reset-every`, `--hang-every` and
`--random-faults` do the same on a schedule (`FaultSchedule`).
"""
from __future__ import annotations

import random
import sys
import threading
import time
from dataclasses import dataclass
from typing import Any, Callable

__all__ = ["VirtualCamera", "plugged_camera", "FaultSchedule", "Every", "parse_every", "KINDS"]

KINDS = ("unplug", "reset", "hang")


class VirtualCamera:
    """One virtual camera of a running testbed: its faults."""

    def __init__(self, testbed: Any, dev: int) -> None:
        self._testbed = testbed
        self._dev = dev
        self._lock = threading.Lock()

    @property
    def device_address(self) -> int:
        """The camera's USB device number now (it changes at every return)."""
        return int(self._testbed.info(self._dev).device_address)

    def unplug(self) -> None:
        """Pulls the cable: transfers end, the device leaves the bus until `plug_back`."""
        with self._lock:
            self._testbed.unplug(self._dev)

    def plug_back(self, after_s: float = 0.0) -> None:
        """Plugs an unplugged camera back after `after_s`, on a new device number."""
        with self._lock:
            self._testbed.replug(self._dev, int(after_s * 1000))

    def reset(self, off_s: float = 1.0) -> None:
        """The camera resets itself: it drops off the bus and comes back as a
        new device `off_s` later, as after power-up (temperature mode off)."""
        with self._lock:
            self._testbed.replug(self._dev, int(off_s * 1000))

    def hang(self) -> None:
        """The firmware hangs: no more frames (no halt either), every command
        stays busy until it times out; only `power_cycle` ends it."""
        with self._lock:
            self._testbed.hang(self._dev)

    def power_cycle(self, off_s: float = 0.5) -> None:
        """Power off and on again: off the bus for `off_s`, back as a new device."""
        self.reset(off_s)

    def wait_plugged(self, timeout_s: float = 5.0) -> None:
        """Waits until the camera is on the bus; the model's error when not in time."""
        self._testbed.wait_plugged(self._dev, int(timeout_s * 1000))


_plugged: VirtualCamera | None = None


def plugged_camera() -> VirtualCamera:
    """The camera `vorla-virtual-camera run` plugged in for this program."""
    if _plugged is None:
        raise RuntimeError("no virtual camera is plugged in: run the program with `vorla-virtual-camera run`")
    return _plugged


def _set_plugged(camera: VirtualCamera | None) -> None:
    global _plugged
    _plugged = camera


@dataclass(frozen=True)
class Every:
    """A fault's period: `low` seconds, or at random from `low` to `high`."""

    low: float
    high: float

    def next_s(self, rng: random.Random) -> float:
        return self.low if self.high == self.low else rng.uniform(self.low, self.high)


def parse_every(text: str) -> Every:
    """"30" is every 30 s; "30-90" is at random every 30 to 90 s."""
    low_text, dash, high_text = text.partition("-")
    try:
        low = float(low_text)
        high = float(high_text) if dash else low
    except ValueError:
        raise ValueError(f"{text!r} is not S or MIN-MAX seconds") from None
    if not 0 < low <= high:
        raise ValueError(f"{text!r}: the seconds must be above 0, the first no more than the second")
    return Every(low, high)


class FaultSchedule:
    """Fires faults at the camera from a thread of its own: each kind on its
    own period, or (`random_every`) one kind at random each time. A hang is
    ended by a power cycle `hang_s` later, an unplug by a replug `off_s` later.
    `stop()` ends the thread and leaves the camera on the bus."""

    def __init__(self, camera: VirtualCamera, periods: dict[str, Every], random_every: Every | None = None,
                 seed: int | None = None, off_s: float = 2.0, hang_s: float = 5.0,
                 say: Callable[[str], None] | None = None) -> None:
        unknown = set(periods) - set(KINDS)
        if unknown:
            raise ValueError(f"unknown fault kinds: {', '.join(sorted(unknown))}")
        self._camera = camera
        self._periods = dict(periods)
        self._random_every = random_every
        self._rng = random.Random(seed)
        self._off_s, self._hang_s = off_s, hang_s
        self._say = say or (lambda line: print(line, file=sys.stderr, flush=True))
        self._stop = threading.Event()
        self._thread: threading.Thread | None = None
        self.fired: list[tuple[float, str]] = []
        """(time.time(), kind) of every fault made."""
        self.back_ns: list[int] = []
        """When the camera was on the bus again after each fault (time.monotonic_ns())."""

    def start(self) -> None:
        if self._periods or self._random_every is not None:
            self._thread = threading.Thread(target=self._run, name="vcam-faults", daemon=True)
            self._thread.start()

    def stop(self, timeout_s: float = 5.0) -> None:
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout_s)

    @property
    def running(self) -> bool:
        """True while its thread runs (a fault may be in progress)."""
        return self._thread is not None and self._thread.is_alive()

    def _run(self) -> None:
        now = time.monotonic()
        due: dict[str, float] = {kind: now + every.next_s(self._rng) for kind, every in self._periods.items()}
        if self._random_every is not None:
            due["random"] = now + self._random_every.next_s(self._rng)
        while due:
            name, when = min(due.items(), key=lambda item: item[1])
            if self._stop.wait(max(0.0, when - time.monotonic())):
                return
            kind = self._rng.choice(KINDS) if name == "random" else name
            try:
                self._fire(kind)
                self._camera.wait_plugged(10.0)
                self.back_ns.append(time.monotonic_ns())
            except Exception as error:  # the camera may be away still: try again next time
                self._say(f"vorla-virtual-camera: fault {kind} not made: {error}")
            every = self._random_every if name == "random" else self._periods[name]
            assert every is not None
            due[name] = time.monotonic() + every.next_s(self._rng)

    def _fire(self, kind: str) -> None:
        self.fired.append((time.time(), kind))
        if kind == "unplug":
            self._say(f"vorla-virtual-camera: fault: unplugged, back in {self._off_s:g} s")
            self._camera.unplug()
            self._stop.wait(self._off_s)
            self._camera.plug_back()  # also when stopping: the camera is left on the bus
        elif kind == "reset":
            self._say("vorla-virtual-camera: fault: the camera resets itself, back in 1 s")
            self._camera.reset(1.0)
        else:
            self._say(f"vorla-virtual-camera: fault: firmware hang, power-cycled in {self._hang_s:g} s")
            self._camera.hang()
            self._stop.wait(self._hang_s)
            self._camera.power_cycle(0.5)
