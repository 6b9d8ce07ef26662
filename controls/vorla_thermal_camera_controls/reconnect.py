"""A stream that outlives the camera: when the camera is unplugged, resets
itself or stops answering, it waits for it, opens it again, restarts the
stream in the mode it had and puts back what the user set.

    stream = ReconnectingStream(settings=CameraSettings(emissivity=0.95))
    for item in stream:                 # on this thread; stream.stop() from any other
        if isinstance(item, StreamEvent):
            print(item.message)         # started, gone, stalled, back, stopped
        else:
            use(item.frame)             # a TimedFrame

Iterating runs everything on the iterating thread: the stream starts no
thread of its own. `stop()` (from another thread, a signal handler, or
`KeyboardInterrupt` on the iterating one) ends the iteration within a
second, and the camera is closed by then. Waiting for a camera that is away
uses no CPU: the opens are tried with a bounded back-off (0.1 s doubling to
`max_backoff_s`).
"""
from __future__ import annotations

import threading
import time
from collections.abc import Callable, Iterator
from typing import Protocol, TypeVar

from . import _sdk
from .controls import CameraControls
from .errors import CameraError, CameraGone, SdkError
from .events import CameraBack, CameraWentAway, StreamEvent, StreamStalled, StreamStarted, StreamStopped
from .frames import TimedFrame
from .settings import CameraSettings
from .stream import StreamReader

__all__ = ["ReconnectingStream", "CameraObject", "DEFAULT_VID", "DEFAULT_PID"]

T = TypeVar("T")
DEFAULT_VID, DEFAULT_PID = 0x0BDA, 0x5840
# The frame wait of the reader, in slices this long: a stop request is
# noticed within one slice.
WAIT_SLICE_MS = 200
FIRST_BACKOFF_S = 0.1


class CameraObject(Protocol):
    """What the stream drives: `vorla_thermal_camera.ThermalCamera`."""

    def open(self, vid: int = ..., pid: int = ...) -> bool: ...
    def close(self) -> bool: ...
    def is_open(self) -> bool: ...
    def is_streaming(self) -> bool: ...
    def start_stream(self, enable_temperature_mode: bool = ..., wait_seconds: int = ...) -> bool: ...
    def stop_stream(self) -> bool: ...
    def get_camera_info(self) -> tuple[int, int, int]: ...


def _default_camera() -> CameraObject:
    import vorla_thermal_camera

    camera: CameraObject = vorla_thermal_camera.ThermalCamera()
    return camera


class ReconnectingStream:
    """Frames and events of one camera (USB `vid`:`pid`) for as long as it runs.

    - `settings`: what to hold on the camera (re-applied after every open);
      change it with `update_settings` or through `run_on_camera`.
    - `temperature_mode`: frames carry raw temperatures in their lower half
      (the default), or the camera's picture only.
    - `stabilise_s`: seconds between the stream start and the switch to
      temperatures (a real camera settles for a moment after power-up);
      frames of that wait are not handed out in temperature mode.
    - `watchdog_s`: a camera that stays on the bus but sends no frame for this
      long counts as lost ("stalled"): it is closed and opened again.
    - `max_backoff_s`: the longest wait between two opens while the camera is away.
    """

    def __init__(self, *, vid: int = DEFAULT_VID, pid: int = DEFAULT_PID,
                 settings: CameraSettings | None = None, temperature_mode: bool = True,
                 stabilise_s: float = 0.0, watchdog_s: float = 3.0, max_backoff_s: float = 1.0,
                 camera_factory: Callable[[], CameraObject] = _default_camera) -> None:
        if watchdog_s <= 0 or max_backoff_s <= 0 or stabilise_s < 0:
            raise ValueError("watchdog_s and max_backoff_s must be above 0, stabilise_s 0 or more")
        self.vid, self.pid = vid, pid
        self.temperature_mode = temperature_mode
        self.stabilise_s = stabilise_s
        self.watchdog_s = watchdog_s
        self.max_backoff_s = max_backoff_s
        self._settings = settings if settings is not None else CameraSettings()
        self._camera_factory = camera_factory
        self._camera: CameraObject | None = None
        self._stop = threading.Event()
        # Held while the camera is opened, started, set up or closed, and
        # around every control call made through run_on_camera: a control
        # call never meets a camera half set up.
        self._lock = threading.RLock()
        self._streaming = threading.Event()
        self._done = threading.Event()
        self._done.set()
        self.serial = ""

    # ---- settings and controls ---------------------------------------------

    @property
    def settings(self) -> CameraSettings:
        return self._settings

    def update_settings(self, **changes: object) -> CameraSettings:
        """Changes settings (CameraSettings field names) on the camera now when
        it streams, and for every later reconnect; returns the new settings.
        A camera that refuses one raises its SdkError and keeps the old ones."""
        new = self._settings.changed(**changes)
        delta = CameraSettings().changed(**changes)
        with self._lock:
            if self._streaming.is_set() and self._camera is not None:
                delta.apply(CameraControls(self._camera))
            self._settings = new
        return new

    def run_on_camera(self, action: Callable[[CameraControls], T], timeout_s: float = 5.0) -> T:
        """Runs `action` with the camera's controls, never while the camera is
        being opened or set up. Raises CameraGone when the camera is away,
        TimeoutError when the camera stayed busy with a reconnect for
        `timeout_s`. A change of a setting made this way is not remembered:
        use `update_settings` for those."""
        if not self._lock.acquire(timeout=timeout_s):
            raise TimeoutError(f"the camera stayed busy for {timeout_s} s")
        try:
            if not self._streaming.is_set() or self._camera is None:
                raise CameraGone("the camera is away; it is being waited for")
            return action(CameraControls(self._camera))
        finally:
            self._lock.release()

    @property
    def streaming(self) -> bool:
        return self._streaming.is_set()

    # ---- stopping ---------------------------------------------------------------

    def stop(self, timeout_s: float = 1.0) -> bool:
        """Asks the iteration to end and waits up to `timeout_s` until it has
        closed the camera; True when it has (or it was not running). From the
        iterating thread itself (a signal handler) it only asks."""
        self._stop.set()
        return self._done.wait(timeout_s) if threading.current_thread() is not self._iterating else True

    @property
    def stopping(self) -> bool:
        return self._stop.is_set()

    # ---- the camera -----------------------------------------------------------

    def _close(self) -> None:
        with self._lock:
            self._streaming.clear()
            if self._camera is not None:
                self._camera.close()

    def _connect(self) -> str | None:
        """Opens and starts the camera; None when it streams, or why not."""
        with self._lock:
            if self._camera is None:
                self._camera = self._camera_factory()
            camera = self._camera
            camera.close()
            if not camera.open(self.vid, self.pid):
                return "not found"
            # The switch to temperatures is sent here rather than by
            # start_stream(True, ...), whose wait holds the interpreter lock
            # and prints to standard output.
            if not camera.start_stream(False, 0):
                camera.close()
                return "the stream did not start"
            lib = _sdk.library()
            lib.vorla_set_frame_wait_ms(WAIT_SLICE_MS)
            controls = CameraControls(camera)
            try:
                if self.temperature_mode:
                    if self.stabilise_s and self._stop.wait(self.stabilise_s):
                        camera.close()
                        return "stopped"
                    controls.start_temperature_output()
                    lib.vorla_discard_frames_until_now()
                self._settings.apply(controls)
                self.serial = self.serial or _serial(controls)
            except (SdkError, CameraError) as error:
                camera.close()
                return f"set-up failed: {error}"
            self._streaming.set()
            return None

    # ---- iteration ----------------------------------------------------------------

    _iterating: threading.Thread | None = None

    def __iter__(self) -> Iterator[TimedFrame | StreamEvent]:
        self._iterating = threading.current_thread()
        self._done.clear()
        try:
            yield from self._run()
        finally:
            try:
                self._close()
            finally:
                self._iterating = None
                self._done.set()

    def _run(self) -> Iterator[TimedFrame | StreamEvent]:
        started = False
        last_frame_ns = time.monotonic_ns()
        gone_at_ns = 0
        reason = ""
        fps = 25
        attempts = 0
        backoff = FIRST_BACKOFF_S
        waiting_logged = ""
        while not self._stop.is_set():
            if not self._streaming.is_set():
                attempts += 1
                why = self._connect()
                if why is not None:
                    if not started and why != waiting_logged:
                        waiting_logged = why
                        yield CameraWentAway(at_ns=time.time_ns(), reason=why,
                                             message=f"camera {self.vid:04x}:{self.pid:04x} not streaming "
                                                     f"({why}); waiting for it")
                    self._stop.wait(backoff)
                    backoff = min(backoff * 2, self.max_backoff_s)
                    continue
                assert self._camera is not None
                fps = self._camera.get_camera_info()[2] or fps
                backoff = FIRST_BACKOFF_S
                if not started:
                    started = True
                    yield StreamStarted(at_ns=time.time_ns(), serial=self.serial,
                                        message=f"streaming camera {self.vid:04x}:{self.pid:04x}"
                                                f"{' serial ' + self.serial if self.serial else ''}"
                                                f" ({'temperatures' if self.temperature_mode else 'picture'})")
                    last_frame_ns = time.monotonic_ns()
                else:
                    first = self._first_frame()
                    if first is None:
                        continue  # gone again, or stopping
                    gap_s = (first.arrived_ns - last_frame_ns) / 1e9
                    missed = max(0, round(gap_s * fps) - 1)
                    yield CameraBack(at_ns=time.time_ns(), gap_s=gap_s, missed_frames=missed, reason=reason,
                                     attempts=attempts,
                                     message=f"camera back after {gap_s:.1f} s ({reason}); "
                                             f"{missed} frames missed, {attempts} opens")
                    last_frame_ns = first.arrived_ns
                    yield first
                attempts = 0
            reader = StreamReader(_Streaming(self), silence_s=self.watchdog_s, stop=self._stop)
            try:
                for timed in reader:
                    last_frame_ns = timed.arrived_ns
                    yield timed
            except CameraGone as gone:
                reason = gone.reason
                gone_at_ns = time.time_ns()
                silent_s = reader.silent_for_s()
                if silent_s >= self.watchdog_s:
                    yield StreamStalled(at_ns=gone_at_ns, silent_s=silent_s,
                                        message=f"camera sent no frame for {silent_s:.1f} s; reopening it")
                self._close()
                yield CameraWentAway(at_ns=gone_at_ns, reason=reason, message=f"camera gone: {reason}")
        self._close()
        yield StreamStopped(at_ns=time.time_ns(), message="stream stopped, camera closed")

    def _first_frame(self) -> TimedFrame | None:
        """The first frame after a reopen, within the watchdog's time; None
        (and the camera closed) when it does not come."""
        reader = StreamReader(_Streaming(self), silence_s=self.watchdog_s, stop=self._stop)
        try:
            for timed in reader:
                return timed
        except CameraGone:
            pass
        self._close()
        return None


class _Streaming:
    """The stream's camera as the reader sees it; not streaming once the
    stream closed it."""

    def __init__(self, stream: ReconnectingStream) -> None:
        self._stream = stream

    def _camera(self) -> CameraObject:
        camera = self._stream._camera
        if camera is None:
            raise CameraGone("the camera is closed")
        return camera

    def is_open(self) -> bool:
        return self._camera().is_open()

    def is_streaming(self) -> bool:
        return self._camera().is_streaming()

    def get_camera_info(self) -> tuple[int, int, int]:
        return self._camera().get_camera_info()


def _serial(controls: CameraControls) -> str:
    try:
        return controls.serial_number
    except (SdkError, CameraError):
        return ""
