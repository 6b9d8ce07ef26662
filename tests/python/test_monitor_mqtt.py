"""The monitor's MQTT publishing against Debian's mosquitto on a loopback
port: topics and payloads, retained discovery, alarms, snapshots on request,
the last will of a killed monitor, and reconnection after the broker restarts."""
import argparse
import contextlib
import json
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

mqtt = pytest.importorskip("paho.mqtt.client", reason="MQTT needs paho-mqtt (the 'mqtt' extra)")

from mosquitto_broker import MOSQUITTO, Broker  # noqa: E402
from monitor_fakes import HOT_AT, Event, FakeContext, Figures, State, scene, timed  # noqa: E402
from vorla_thermal_camera_monitor import alarms, mqtt as mqtt_plugin  # noqa: E402

if not os.path.exists(MOSQUITTO):
    pytest.skip("needs Debian's mosquitto (scripts/setup.sh installs it)", allow_module_level=True)

BASE = "test/cam1"
HERE = Path(__file__).resolve().parent


class Listener:
    """A subscriber to everything, remembering each message."""

    def __init__(self, port, topic="#", username=None, password=None):
        self.messages = []
        self.lock = threading.Lock()
        self.client = mqtt.Client(mqtt.CallbackAPIVersion.VERSION2)
        if username:
            self.client.username_pw_set(username, password)
        subscribed = threading.Event()
        self.client.on_connect = lambda c, u, f, r, p: c.subscribe(topic, qos=1)
        self.client.on_subscribe = lambda *a: subscribed.set()
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        assert subscribed.wait(5), "the test subscriber did not subscribe"

    def _on_message(self, client, userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload, bool(message.retain)))

    def wait_for(self, topic, predicate=lambda payload: True, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                for t, payload, retain in self.messages:
                    if t == topic and predicate(payload):
                        return payload, retain
            time.sleep(0.02)
        with self.lock:
            seen = sorted({t for t, _, _ in self.messages})
        raise AssertionError(f"nothing on {topic} within {timeout} s; topics seen: {seen}")

    def on(self, topic):
        with self.lock:
            return [(p, r) for t, p, r in self.messages if t == topic]

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def parse(*argv):
    parser = argparse.ArgumentParser()
    mqtt_plugin.add_arguments(parser)
    alarms.add_arguments(parser)
    return parser.parse_args(list(argv))


@pytest.fixture
def broker(tmp_path):
    b = Broker(tmp_path).start()
    yield b
    b.stop()


@pytest.fixture
def running(broker):
    """The MQTT plug-in (with a region and an alarm) on a fake context, connected; stopped afterwards."""
    made = []

    def start(*argv, context=None):
        args = parse("--mqtt-host", "127.0.0.1", "--mqtt-port", str(broker.port), "--mqtt-topic", BASE,
                     "--region", "spot=190,30,20,20", "--alarm", "hot:spot:max>50", *argv)
        alarm_plugin = alarms.create(args)
        plugin = mqtt_plugin.create(args)
        context = context or FakeContext(newest=timed(scene()))
        alarm_plugin.start(context)
        plugin.start(context)
        made.append(plugin)
        assert plugin._connected.wait(5)
        # the broker holds what the plug-in said on connecting (its last word is "online")
        with Listener(broker.port, f"{BASE}/availability") as probe:
            probe.wait_for(f"{BASE}/availability", lambda p: p == b"online")
        return plugin, alarm_plugin, context

    yield start
    for plugin in made:
        plugin.stop()


def test_availability_state_and_retained_discovery(broker, running):
    plugin, _, _ = running()
    with Listener(broker.port) as listener:  # subscribes after the publishing: sees only what is retained
        assert listener.wait_for(f"{BASE}/availability") == (b"online", True)
        state, retained = listener.wait_for(f"{BASE}/state")
        assert retained and json.loads(state)["status"] == "streaming" and json.loads(state)["serial"] == "VC0001"
        assert listener.wait_for(f"{BASE}/alarm/hot") == (b"OFF", True)
        config, retained = listener.wait_for("homeassistant/sensor/test_cam1/max/config")
        config = json.loads(config)
        assert retained and config["state_topic"] == f"{BASE}/figures"
        assert config["availability_topic"] == f"{BASE}/availability"
        assert config["unit_of_measurement"] == "°C" and config["device_class"] == "temperature"
        assert config["value_template"] == "{{ value_json.max_c }}"
        assert config["device"]["identifiers"] == ["test_cam1"] and config["unique_id"] == "test_cam1_max"
        region = json.loads(listener.wait_for("homeassistant/sensor/test_cam1/spot_max/config")[0])
        assert "regions['spot'].max_c" in region["value_template"]
        alarm = json.loads(listener.wait_for("homeassistant/binary_sensor/test_cam1/alarm_hot/config")[0])
        assert alarm["state_topic"] == f"{BASE}/alarm/hot" and alarm["device_class"] == "problem"
        listener.wait_for("homeassistant/binary_sensor/test_cam1/alarm_camera/config")
        image = json.loads(listener.wait_for("homeassistant/image/test_cam1/snapshot/config")[0])
        assert image["image_topic"] == f"{BASE}/snapshot" and image["content_type"] == "image/png"


def test_figures_of_the_frame_and_regions_each_second(broker, running):
    with Listener(broker.port, f"{BASE}/#") as listener:
        plugin, alarm_plugin, context = running()
        alarm_plugin.on_second(Figures(25, 2))
        plugin.on_second(Figures(25, 2))
        figures = json.loads(listener.wait_for(f"{BASE}/figures")[0])
        assert figures["frames"] == 25 and figures["missed"] == 2
        assert figures["max_c"] == pytest.approx(21322 / 64 - 273.15, abs=1e-3)
        assert figures["min_c"] == pytest.approx(18000 / 64 - 273.15, abs=1e-3)
        assert figures["hottest"] == list(HOT_AT)
        assert figures["regions"]["spot"]["max_c"] == pytest.approx(60.006, abs=1e-3)
        # while the camera is gone the figures say so instead of repeating the last frame
        context.current = State(status="gone", reason="unplugged")
        alarm_plugin.on_event(Event("gone", 1, "gone", reason="unplugged"))
        plugin.on_second(Figures(0, 0))
        gone = json.loads(listener.wait_for(f"{BASE}/figures", lambda p: json.loads(p)["max_c"] is None)[0])
        assert gone["regions"] == {}


def test_alarm_events_and_their_retained_state(broker, running):
    with Listener(broker.port, f"{BASE}/#") as listener:
        plugin, alarm_plugin, context = running()
        alarm_plugin.on_frame(timed(scene()))             # 60 °C in region spot: above 50
        event = json.loads(listener.wait_for(f"{BASE}/alarm")[0])
        assert event["kind"] == "raised" and event["name"] == "hot" and event["region"] == "spot"
        assert event["value_c"] == pytest.approx(60.006, abs=1e-3) and event["threshold_c"] == 50
        listener.wait_for(f"{BASE}/alarm/hot", lambda p: p == b"ON")
        alarm_plugin.on_frame(timed(scene(hot=18762)))     # back to 20 °C
        listener.wait_for(f"{BASE}/alarm", lambda p: json.loads(p)["kind"] == "cleared")
        listener.wait_for(f"{BASE}/alarm/hot", lambda p: p == b"OFF")
        alarm_plugin.on_event(Event("gone", 1, "camera gone", reason="unplugged"))
        camera = json.loads(listener.wait_for(f"{BASE}/alarm", lambda p: json.loads(p)["name"] == "camera")[0])
        assert camera["kind"] == "raised" and "unplugged" in camera["message"]
        listener.wait_for(f"{BASE}/alarm/camera", lambda p: p == b"ON")


def test_snapshot_on_request(broker, running):
    with Listener(broker.port, f"{BASE}/#") as listener:
        running()
        listener.client.publish(f"{BASE}/snapshot/request", "snapshot")
        png, retained = listener.wait_for(f"{BASE}/snapshot")
        assert png[:8] == b"\x89PNG\r\n\x1a\n" and not retained
        from test_monitor_web import png_pixels

        pixels = png_pixels(png)
        assert pixels.shape == (192, 256, 3) and tuple(pixels[HOT_AT[1], HOT_AT[0]]) == (255, 255, 255)
        # an oversized request is ignored
        listener.client.publish(f"{BASE}/snapshot/request", b"x" * 5000)
        time.sleep(1.2)
        assert len(listener.on(f"{BASE}/snapshot")) == 1


def test_reconnects_after_the_broker_restarts_without_touching_the_camera(broker, running):
    plugin, _, context = running()
    frames_before = context.newest
    broker.stop()
    time.sleep(0.5)
    plugin.on_second(Figures(25, 0))        # published into nothing: no error, no queue growing
    broker.start()                           # same port, no retained messages left
    with Listener(broker.port) as listener:
        # the plug-in states itself again: online and discovery retained on the new broker
        listener.wait_for(f"{BASE}/availability", lambda p: p == b"online", timeout=15)
        listener.wait_for("homeassistant/sensor/test_cam1/max/config", timeout=5)
        with Listener(broker.port) as late:
            assert late.wait_for(f"{BASE}/availability") == (b"online", True)
            assert late.wait_for("homeassistant/sensor/test_cam1/max/config")[1]
        plugin.on_second(Figures(25, 0))
        listener.wait_for(f"{BASE}/figures", timeout=5)
        assert context.newest is frames_before and context.camera.calls == []


def test_stop_with_the_broker_away_ends_its_thread_within_a_second(broker, running):
    plugin, _, _ = running()
    broker.stop()
    deadline = time.monotonic() + 10
    while plugin._connected.is_set() and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(1.5)   # in the middle of its reconnection attempts
    t0 = time.monotonic()
    plugin.stop()
    assert time.monotonic() - t0 < 1.0
    assert not any(t.name in ("monitor-mqtt",) or t.name.startswith("paho-mqtt") for t in threading.enumerate())


def test_clean_stop_says_offline(broker, running):
    plugin, _, _ = running()
    plugin.stop()
    with Listener(broker.port) as listener:
        assert listener.wait_for(f"{BASE}/availability") == (b"offline", True)


REPO = HERE.parents[1]


@contextlib.contextmanager
def real_monitor(broker):
    """The real command on the virtual camera, publishing to `broker`;
    killed at the end if it still runs."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)   # the runner puts the USB emulation in place itself
    process = subprocess.Popen(
        [sys.executable, str(REPO / "vcam" / "python" / "run_virtual.py"), "-m", "vorla_thermal_camera_monitor",
         "--mqtt-host", "127.0.0.1", "--mqtt-port", str(broker.port), "--mqtt-topic", BASE],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stderr.close()


def test_last_will_of_a_killed_monitor(broker):
    """The real command on the virtual camera, killed without a word: the
    broker tells everyone it is offline."""
    with real_monitor(broker) as process, Listener(broker.port, f"{BASE}/#") as listener:
        listener.wait_for(f"{BASE}/availability", lambda p: p == b"online", timeout=20)
        listener.wait_for(f"{BASE}/state", lambda p: json.loads(p)["status"] == "streaming", timeout=20)
        listener.wait_for(f"{BASE}/figures", lambda p: json.loads(p)["frames"] > 0, timeout=5)
        process.send_signal(signal.SIGKILL)
        process.wait(5)
        payload, _ = listener.wait_for(f"{BASE}/availability", lambda p: p == b"offline", timeout=10)
        assert payload == b"offline"


def test_sigterm_stops_the_monitor_and_says_offline(broker):
    with real_monitor(broker) as process, Listener(broker.port, f"{BASE}/#") as listener:
        try:
            listener.wait_for(f"{BASE}/state", lambda p: json.loads(p)["status"] == "streaming", timeout=20)
        except AssertionError as never:
            # What the monitor said decides where to look.
            process.kill()
            raise AssertionError(f"{never}; the monitor said:\n{process.communicate()[1].decode()}") from None
        process.send_signal(signal.SIGTERM)
        assert process.wait(10) == 0
        listener.wait_for(f"{BASE}/availability", lambda p: p == b"offline", timeout=5)
        log = process.stderr.read().decode()
        assert "mqtt: connected to 127.0.0.1" in log


def test_username_and_password(tmp_path):
    passwords = tmp_path / "passwords"
    subprocess.run(["mosquitto_passwd", "-b", "-c", str(passwords), "camera", "s3cret-word"], check=True,
                   capture_output=True)
    passwords.chmod(0o600)
    broker = Broker(tmp_path, extra=f"allow_anonymous false\npassword_file {passwords}").start()
    password_file = tmp_path / "mqtt-password"
    try:
        for password, accepted in (("s3cret-word", True), ("wrong", False)):
            password_file.write_text(password + "\n")
            args = parse("--mqtt-host", "127.0.0.1", "--mqtt-port", str(broker.port), "--mqtt-topic", BASE,
                         "--mqtt-username", "camera", "--mqtt-password-file", str(password_file))
            plugin = mqtt_plugin.create(args)
            plugin.start(FakeContext())
            try:
                assert plugin._connected.wait(3) is accepted
            finally:
                plugin.stop()
    finally:
        broker.stop()


def test_tls(tmp_path):
    def openssl(*argv):
        subprocess.run(["openssl", *argv], check=True, capture_output=True, cwd=tmp_path)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA",
            "-keyout", "ca.key", "-out", "ca.crt")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
            "-out", "server.csr")
    (tmp_path / "san.ext").write_text("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "san.ext", "-out", "server.crt")
    broker = Broker(tmp_path, extra=f"allow_anonymous true\ncafile {tmp_path}/ca.crt\n"
                                    f"certfile {tmp_path}/server.crt\nkeyfile {tmp_path}/server.key").start()
    try:
        args = parse("--mqtt-host", "127.0.0.1", "--mqtt-port", str(broker.port), "--mqtt-topic", BASE,
                     "--mqtt-tls", "--mqtt-ca", str(tmp_path / "ca.crt"))
        plugin = mqtt_plugin.create(args)
        plugin.start(FakeContext())
        try:
            assert plugin._connected.wait(5)
        finally:
            plugin.stop()
    finally:
        broker.stop()


@pytest.mark.parametrize("argv, message", [
    (["--mqtt-topic", "a/#"], "without wildcards"),
    (["--mqtt-port", "70000"], "a port is"),
])
def test_option_errors(argv, message):
    with pytest.raises(ValueError, match=message):
        mqtt_plugin.create(parse("--mqtt-host", "127.0.0.1", *argv))


def test_password_needs_a_username(tmp_path, monkeypatch):
    monkeypatch.setenv(mqtt_plugin.PASSWORD_ENVIRONMENT, "secret")
    with pytest.raises(ValueError, match="needs --mqtt-username"):
        mqtt_plugin.create(parse("--mqtt-host", "127.0.0.1"))
