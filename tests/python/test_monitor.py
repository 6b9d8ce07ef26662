"""vorla-thermal-monitor: the reconnecting stream as a service. In process,
a plugin sees every frame and event, per-second figures that match the
frames, the shared newest frame and the camera's controls; as a command on
the virtual camera it logs one line per event (journald's priorities under
systemd), survives an unplug, exits 0 on SIGTERM and 2 with one line when it
cannot start."""
import argparse
import os
import select
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

from vorla_thermal_camera_controls import (CameraGone, CameraSettings, ReconnectingStream, StreamEvent,
                                           TimedFrame, temperature_half, to_celsius)
from vorla_thermal_camera_monitor import cli, plugins
from vorla_thermal_camera_monitor.logline import LogLine
from vorla_thermal_camera_monitor.plugin import SecondFigures
from vorla_thermal_camera_monitor.service import Monitor

REPO = Path(__file__).resolve().parents[2]
RUN_VIRTUAL = REPO / "vcam" / "python" / "run_virtual.py"
TPD, EMS = 0xC514, 3


class RecordingPlugin:
    name = "recording"

    def __init__(self, seconds_to_run):
        self.seconds_to_run = seconds_to_run
        self.frames = []
        self.events = []
        self.seconds = []
        self.context = None
        self.stopped = False
        self.controls_answer = None
        self.latest_seen = []

    def start(self, context):
        self.context = context
        assert context.state().status == "starting"

    def on_frame(self, frame):
        self.frames.append(frame)

    def on_event(self, event):
        self.events.append(event)

    def on_second(self, figures):
        self.seconds.append(figures)
        self.latest_seen.append(self.context.latest())
        if len(self.seconds) == 2:
            self.controls_answer = self.context.run_on_camera(lambda controls: controls.emissivity)
            self.context.update_settings(emissivity=0.25)
        if len(self.seconds) >= self.seconds_to_run:
            self.context.request_stop()

    def stop(self):
        self.stopped = True


def test_a_plugin_gets_frames_events_figures_and_the_controls(camera_testbed):
    testbed, dev = camera_testbed
    plugin = RecordingPlugin(seconds_to_run=4)
    lines = []
    stream = ReconnectingStream(settings=CameraSettings(emissivity=0.5))
    monitor = Monitor(stream, [plugin], LogLine(stream=_Lines(lines)))
    threads_before = threading.active_count()
    started = time.monotonic()
    assert monitor.run() == 0
    assert time.monotonic() - started < 10
    assert threading.active_count() == threads_before
    assert plugin.stopped
    assert [e.kind for e in plugin.events] == ["started", "stopped"]
    assert monitor.state().status == "stopped" and monitor.state().serial == "SN-0000042"
    assert plugin.controls_answer == 0.5
    assert testbed.hw_property(dev, TPD, EMS) == 32
    assert monitor.settings() == CameraSettings(emissivity=0.25)
    assert len(plugin.frames) >= 50
    # Every second counts its frames; the figures are those of the newest frame.
    counted = sum(f.frames for f in plugin.seconds)
    assert len(plugin.frames) - 30 <= counted <= len(plugin.frames)
    for figures, latest in zip(plugin.seconds, plugin.latest_seen):
        assert isinstance(figures, SecondFigures) and figures.status == "streaming"
        if figures.frames:
            assert figures.min_c is not None and figures.max_c is not None and figures.mean_c is not None
            assert figures.min_c < figures.mean_c < figures.max_c
            assert 0 < figures.min_c and figures.max_c < 100
    # latest() is the frame the plugins were given, not a copy.
    assert any(latest is frame for latest in plugin.latest_seen for frame in plugin.frames[-30:])
    assert lines == []  # no log plugin here: the monitor itself said nothing


def test_figures_of_a_second_are_those_of_its_last_frame(camera_testbed):
    plugin = RecordingPlugin(seconds_to_run=2)
    stream = ReconnectingStream()
    monitor = Monitor(stream, [plugin], LogLine(stream=_Lines([])))
    original = monitor._second

    def checked_second():
        latest = monitor.latest()
        original()
        figures = plugin.seconds[-1]
        if figures.frames and latest is monitor.latest():
            celsius = to_celsius(temperature_half(latest.frame))
            assert figures.min_c == pytest.approx(float(celsius.min()))
            assert figures.max_c == pytest.approx(float(celsius.max()))
            assert figures.mean_c == pytest.approx(float(np.mean(celsius, dtype=np.float64)))

    monitor._second = checked_second
    assert monitor.run() == 0
    assert len(plugin.seconds) == 2


def test_a_plugin_that_fails_is_logged_and_the_others_go_on(camera_testbed):
    class Failing(RecordingPlugin):
        name = "failing"

        def on_frame(self, frame):
            raise ValueError("broken plugin")

    failing, healthy = Failing(seconds_to_run=99), RecordingPlugin(seconds_to_run=2)
    lines = []
    monitor = Monitor(ReconnectingStream(), [failing, healthy], LogLine(stream=_Lines(lines), journal=True))
    assert monitor.run() == 0
    assert healthy.frames and failing.stopped and healthy.stopped
    assert any(line.startswith("<3>plugin failing failed in on_frame: ValueError('broken plugin')")
               for line in lines)


@pytest.fixture
def camera_testbed(thermal):
    testbed, dev = thermal
    testbed.hw_install(dev)
    return testbed, dev


class _Lines:
    def __init__(self, lines):
        self.lines = lines

    def write(self, text):
        self.lines.extend(text.splitlines())

    def flush(self):
        pass


# ---- the command ----------------------------------------------------------------


def monitor_command(*runner_options, journal=False, extra=()):
    env = dict(os.environ)
    env.pop("JOURNAL_STREAM", None)
    if journal:
        env["JOURNAL_STREAM"] = "8:12345"
    command = [sys.executable, str(RUN_VIRTUAL), *runner_options, "-m", "vorla_thermal_camera_monitor",
               "--log-every", "1", *extra]
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)


def read_until(process, wanted, limit_s):
    """stderr lines of `process` until one contains `wanted`."""
    lines = []
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stderr], [], [], 0.5)
        if ready:
            line = process.stderr.readline()
            if not line:
                break
            lines.append(line.rstrip("\n"))
            if wanted in line:
                return lines
    process.kill()
    process.wait()
    pytest.fail(f"no line with {wanted!r} within {limit_s} s: {lines}")


def test_the_command_gets_the_camera_back_and_stops_cleanly_on_sigterm():
    if not os.environ.get("VCAM_LIBRARY"):
        pytest.skip("needs the virtual camera's library (VCAM_LIBRARY)")
    process = monitor_command("--unplug-every", "3", "--off-for", "1", extra=["--emissivity", "0.9"])
    lines = read_until(process, "camera back after", 30)
    process.send_signal(signal.SIGTERM)
    started = time.monotonic()
    _, rest = process.communicate(timeout=10)
    assert time.monotonic() - started < 3
    lines += rest.splitlines()
    assert process.returncode == 0, lines
    text = "\n".join(lines)
    own = [line[20:] for line in lines if not line.startswith(("vorla-virtual-camera:", "libusb:"))]
    assert own[0] == "streaming camera 0bda:5840 serial SN-0000042 (temperatures)"
    assert any(line == "camera gone: the camera left the bus" for line in own)
    assert any(line.startswith("camera back after ") and "frames missed" in line for line in own)
    assert any(line.startswith("last 1 s: ") and "°C" in line for line in own)
    assert "vorla-virtual-camera: fault: unplugged, back in 1 s" in text
    # Every line of the monitor carries its time when not under systemd.
    assert all(line[:4].isdigit() and line[10] == " " for line in lines
               if not line.startswith(("vorla-virtual-camera:", "libusb:")))


def test_under_systemd_lines_carry_priorities_and_no_time():
    if not os.environ.get("VCAM_LIBRARY"):
        pytest.skip("needs the virtual camera's library (VCAM_LIBRARY)")
    process = monitor_command(journal=True)
    lines = read_until(process, "last 1 s:", 30)
    process.send_signal(signal.SIGINT)
    _, rest = process.communicate(timeout=10)
    lines += rest.splitlines()
    assert process.returncode == 0
    own = [line for line in lines if not line.startswith(("vorla-virtual-camera:", "libusb:"))]
    assert own[0] == "<5>streaming camera 0bda:5840 serial SN-0000042 (temperatures)"
    assert own[-1] == "<5>stream stopped, camera closed"
    assert all(line.startswith("<") and line[2] == ">" for line in own)


@pytest.mark.parametrize("argv,message", [
    (["--emissivity", "5"], "vorla-thermal-monitor: cannot start: emissivity must be 1/128 to 1.0, not 5.0"),
    (["--log-every", "-1"], "vorla-thermal-monitor: cannot start: --log-every must be 0 or more, not -1.0"),
    (["--watchdog", "0"], "vorla-thermal-monitor: cannot start: watchdog_s and max_backoff_s must be above 0"),
])
def test_a_start_that_cannot_succeed_is_one_line_and_exit_2(argv, message, capsys):
    assert cli.main(argv) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and err[0].startswith(message)


def test_a_plugin_without_its_extra_names_the_pip_extra(monkeypatch, capsys):
    class NeedsExtra:
        @staticmethod
        def add_arguments(parser):
            parser.add_argument("--web", action="store_true")

        @staticmethod
        def create(args):
            if args.web:
                raise plugins.MissingExtra("--web", "web")
            return None

    monkeypatch.setattr(cli, "load_modules", lambda: [NeedsExtra()])
    assert cli.main(["--web"]) == 2
    assert capsys.readouterr().err == ("vorla-thermal-monitor: --web needs the 'web' extra: "
                                       "pip install 'vorla_thermal_camera[web]'\n")


def test_the_registry_loads_every_plugin_module():
    modules = plugins.load_modules()
    assert len(modules) == len(plugins.PLUGIN_MODULES)
    parser = argparse.ArgumentParser()
    for module in modules:
        module.add_arguments(parser)
    made = plugins.create_plugins(modules, parser.parse_args([]))
    assert [p.name for p in made] == ["log"]
