"""The monitor's long run on the virtual camera (run by scripts/monitor-soak.sh
under `vorla-virtual-camera run`): the monitor streams while a random fault
hits the camera every MIN to MAX seconds (unplug and replug, self-reset,
firmware hang ended by a power cycle; the camera comes back on a new device
number each time). At the end it writes what it measured: faults made and
recovered, time from the camera being back on the bus to the first new frame
(median, p95, max), RSS, open descriptors and threads of the first and of the
last ten minutes, threads left after the stop.

    monitor_soak.py MINUTES MIN-MAX SEED REPORT
"""
from __future__ import annotations

import os
import statistics
import sys
import threading
import time

from vorla_thermal_camera_controls import ReconnectingStream, StreamEvent, TimedFrame
from vorla_thermal_camera_monitor.log_plugin import LogPlugin
from vorla_thermal_camera_monitor.logline import LogLine
from vorla_thermal_camera_monitor.plugin import MonitorContext, SecondFigures
from vorla_thermal_camera_monitor.service import Monitor
from vorla_thermal_camera_virtual import faults


def rss_kib() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd"))


def tasks() -> int:
    return len(os.listdir("/proc/self/task"))


def task_names() -> list[str]:
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                names.append(comm.read().strip())
        except OSError:
            pass
    return sorted(names)


class SoakProbe:
    """Records frames after each loss and samples the process every 10 s;
    asks the monitor to stop when the time is up."""

    name = "soak"

    def __init__(self, seconds: float, log: LogLine, schedule: faults.FaultSchedule) -> None:
        self.end = time.monotonic() + seconds
        self.schedule = schedule
        self.log = log
        self.context: MonitorContext | None = None
        self.first_frames_ns: list[int] = []  # the first frame after each loss
        self.after_loss = False
        self.events: dict[str, int] = {}
        self.samples: list[tuple[float, int, int, int]] = []  # (monotonic s, RSS KiB, fds, tasks)
        self.frames = 0
        self.missed = 0
        self.seconds = 0

    def start(self, context: MonitorContext) -> None:
        self.context = context

    def on_frame(self, frame: TimedFrame) -> None:
        self.frames += 1
        if self.after_loss:
            self.after_loss = False
            self.first_frames_ns.append(frame.arrived_ns)

    def on_event(self, event: StreamEvent) -> None:
        self.events[event.kind] = self.events.get(event.kind, 0) + 1
        if event.kind in ("gone", "stalled"):
            self.after_loss = True

    def on_second(self, figures: SecondFigures) -> None:
        self.seconds += 1
        self.missed += figures.missed
        if self.seconds % 10 == 0:
            self.samples.append((time.monotonic(), rss_kib(), open_fds(), tasks()))
        if time.monotonic() < self.end or self.context is None:
            return
        # Time is up: no more faults; stop once the camera streams again (a
        # fault in progress is let recover), or 30 s later.
        self.schedule.stop(timeout_s=0)
        settled = (not self.schedule.running and self.context.state().status == "streaming"
                   and len(self.first_frames_ns) >= len(self.schedule.fired))
        if settled or time.monotonic() > self.end + 30:
            self.context.request_stop()

    def stop(self) -> None:
        pass


def main() -> int:
    minutes, period, seed, report_path = float(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
    log = LogLine()
    tasks_before = tasks()
    names_before = task_names()
    threads_before = threading.active_count()
    camera = faults.plugged_camera()
    schedule = faults.FaultSchedule(camera, {}, faults.parse_every(period), seed=seed, off_s=2.0, hang_s=5.0,
                                    say=lambda line: log(line))
    probe = SoakProbe(minutes * 60, log, schedule)
    stream = ReconnectingStream(watchdog_s=3.0, max_backoff_s=1.0)
    monitor = Monitor(stream, [LogPlugin(60.0, log), probe], log)
    started = time.monotonic()
    schedule.start()
    try:
        status = monitor.run()
    finally:
        schedule.stop(timeout_s=15.0)
    ran_s = time.monotonic() - started
    # The camera object goes with the stream: libusb's own threads end with
    # its context.
    stream_camera = None
    probe.context = None
    del monitor, stream, stream_camera
    import gc

    gc.collect()
    time.sleep(0.5)  # threads that were joined leave /proc
    threads_left = threading.active_count() - threads_before
    tasks_left = tasks() - tasks_before

    # Each return of the camera to the bus, matched with the first frame after it.
    delays = []
    for back in schedule.back_ns:
        later = [f for f in probe.first_frames_ns if f >= back]
        if later:
            delays.append((min(later) - back) / 1e9)
    recovered = len(delays)
    by_kind: dict[str, int] = {}
    for _, kind in schedule.fired:
        by_kind[kind] = by_kind.get(kind, 0) + 1

    def window(samples: list[tuple[float, int, int, int]], first: bool) -> str:
        if not samples:
            return "no samples"
        edge = samples[0][0] + 600 if first else samples[-1][0] - 600
        chosen = [s for s in samples if (s[0] <= edge if first else s[0] >= edge)]
        rss = statistics.mean(s[1] for s in chosen) / 1024
        return (f"RSS {rss:.1f} MiB (min {min(s[1] for s in chosen) / 1024:.1f}, max "
                f"{max(s[1] for s in chosen) / 1024:.1f}), fds {min(s[2] for s in chosen)}-"
                f"{max(s[2] for s in chosen)}, threads {min(s[3] for s in chosen)}-{max(s[3] for s in chosen)}")

    lines = [
        f"ran {ran_s / 60:.1f} min with a random fault every {period} s (seed {seed}); monitor exit {status}",
        f"faults made: {len(schedule.fired)} ({', '.join(f'{k} {n}' for k, n in sorted(by_kind.items()))}); "
        f"camera back on the bus: {len(schedule.back_ns)}; recovered (a frame after it): {recovered}",
        f"events: {', '.join(f'{k} {n}' for k, n in sorted(probe.events.items()))}",
        f"frames: {probe.frames}, missed between frames read: {probe.missed}",
    ]
    if delays:
        ordered = sorted(delays)
        p95 = ordered[min(len(ordered) - 1, max(0, int(round(0.95 * len(ordered))) - 1))]
        lines.append(f"camera back -> first new frame: median {statistics.median(ordered):.2f} s, "
                     f"p95 {p95:.2f} s, max {ordered[-1]:.2f} s over {len(ordered)}")
    lines.append(f"first ten minutes: {window(probe.samples, True)}")
    lines.append(f"last ten minutes:  {window(probe.samples, False)}")
    extra = list(task_names())
    for name in names_before:
        if name in extra:
            extra.remove(name)
    lines.append(f"threads left after the stop: {threads_left} Python, {tasks_left} tasks {extra}")
    with open(report_path, "w") as report:
        report.write("\n".join(lines) + "\n")
    for line in lines:
        log(line)
    ok = status == 0 and recovered == len(schedule.fired) and threads_left == 0
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
