"""The fleet's broker: the camera's availability (with a last will), its
state, per-second figures of the frame and of each region, alarm events, a
snapshot on request, and Home Assistant's discovery messages.

    vorla-thermal-monitor --mqtt-host broker.lan --mqtt-username cam1 \\
        --mqtt-password-file /etc/vorla/mqtt-password --mqtt-tls

Topics under BASE (default `vorla_thermal/<host name>`):
  BASE/availability      "online" / "offline" (retained; "offline" is the last will)
  BASE/state             {"status", "since_ns", "reason", "serial"} (retained)
  BASE/figures           each second: frames, missed, min_c, max_c, mean_c, regions {name: {...}}
  BASE/alarm             each raise and clear: {"kind", "name", "region", "value_c", "threshold_c", "at_ns", "message"}
  BASE/alarm/NAME        "ON" / "OFF" (retained)
  BASE/snapshot/request  publish anything here ...
  BASE/snapshot          ... and a PNG of the newest frame comes here
The broker being away loses no camera frame: the client reconnects by
itself, publishes nothing meanwhile, and states everything again on return.
"""
from __future__ import annotations

import argparse
import json
import os
import re
import socket
import threading
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any

from .alarms import CAMERA_ALARM
from .logline import INFO, WARNING
from .palettes import DEFAULT_PALETTE, colourise
from .png import encode_png
from .regions import region_figures, temperatures
from .plugins import MissingExtra
from .shared import AlarmEvent, Shared, shared

if TYPE_CHECKING:
    from vorla_thermal_camera_controls import StreamEvent, TimedFrame

    from .plugin import MonitorContext, SecondFigures

__all__ = ["MqttPlugin", "MqttOptions", "add_arguments", "create", "PASSWORD_ENVIRONMENT"]

PASSWORD_ENVIRONMENT = "VORLA_MQTT_PASSWORD"
MAX_QUEUED = 200             # messages paho keeps while it waits for the network
MAX_REQUEST_BYTES = 1024     # a snapshot request's payload; larger ones are ignored
SNAPSHOT_INTERVAL_S = 1.0    # requests closer together than this are ignored
RECONNECT_MIN_S, RECONNECT_MAX_S = 1.0, 30.0
LOOP_WAIT_S = 0.2            # the network loop's longest wait: how soon it sees a stop


class MqttOptions:
    def __init__(self, host: str, port: int, base: str | None, discovery_prefix: str, username: str | None,
                 password: str | None, tls: bool, ca_file: Path | None, client_id: str | None,
                 keepalive: int = 30) -> None:
        self.host, self.port, self.base, self.discovery_prefix = host, port, base, discovery_prefix
        self.username, self.password, self.tls, self.ca_file = username, password, tls, ca_file
        self.client_id, self.keepalive = client_id, keepalive


def _node_id(text: str) -> str:
    return re.sub(r"[^A-Za-z0-9_-]", "_", text)[:64] or "camera"


class MqttPlugin:
    name = "mqtt"

    def __init__(self, options: MqttOptions, board: Shared) -> None:
        import paho.mqtt.client as mqtt
        from paho.mqtt.enums import CallbackAPIVersion

        self._mqtt = mqtt
        self._api = CallbackAPIVersion.VERSION2
        self._options = options
        self._board = board
        self._context: MonitorContext | None = None
        self._client: Any = None
        self._base = ""
        self._node = ""
        self._connected = threading.Event()
        self._stopping = threading.Event()
        self._network: threading.Thread | None = None
        self._last_snapshot = 0.0

    # ---- topics -------------------------------------------------------------------

    def topic(self, leaf: str) -> str:
        return f"{self._base}/{leaf}"

    def start(self, context: MonitorContext) -> None:
        self._context = context
        # The camera tells its serial only once it streams, after the will
        # and its topic are fixed: topics are named after the board.
        host = socket.gethostname()
        self._base = (self._options.base or f"vorla_thermal/{_node_id(host)}").rstrip("/")
        self._node = _node_id(f"vorla_thermal_{host}" if not self._options.base else self._base)
        o = self._options
        client = self._mqtt.Client(self._api,
                                   client_id=o.client_id or f"vorla-monitor-{self._node}-{os.getpid()}")
        client.max_queued_messages_set(MAX_QUEUED)
        client.will_set(self.topic("availability"), "offline", qos=1, retain=True)
        if o.username is not None:
            client.username_pw_set(o.username, o.password)
        if o.tls:
            client.tls_set(ca_certs=str(o.ca_file) if o.ca_file else None)
        client.on_connect = self._on_connect
        client.on_disconnect = self._on_disconnect
        client.on_message = self._on_message
        self._client = client
        self._board.log(f"mqtt: publishing to {o.host}:{o.port} under {self._base}", INFO)
        self._stopping.clear()
        self._network = threading.Thread(target=self._run_network, name="monitor-mqtt", daemon=True)
        self._network.start()
        self._board.subscribe(self._on_alarm)

    def stop(self) -> None:
        self._board.unsubscribe(self._on_alarm)
        client = self._client
        if client is None:
            return
        if self._connected.is_set():
            info = client.publish(self.topic("availability"), "offline", qos=1, retain=True)
            try:
                info.wait_for_publish(0.5)
            except (RuntimeError, ValueError):
                pass  # not sent: the will says it for us
        client.disconnect()
        self._stopping.set()
        if self._network is not None:
            self._network.join(1.0)
            self._network = None
        self._client = None

    def _run_network(self) -> None:
        """The client's network loop and its reconnection, on a thread of our
        own: every wait here ends within a fraction of a second of `stop`
        (paho's own loop thread sleeps in whole seconds between attempts).
        A broker that is down at the start is retried like one that goes away
        later: after 1 s, then twice as long each time, up to 30 s."""
        o, client = self._options, self._client
        delay = RECONNECT_MIN_S
        first = True
        while not self._stopping.is_set():
            try:
                if first:
                    client.connect(o.host, o.port, keepalive=o.keepalive)
                    first = False
                else:
                    client.reconnect()
            except (OSError, ValueError) as error:
                if delay == RECONNECT_MIN_S:
                    self._board.log(f"mqtt: cannot reach {o.host}:{o.port} ({error}); trying again", WARNING)
                self._stopping.wait(delay)
                delay = min(delay * 2, RECONNECT_MAX_S)
                continue
            while not self._stopping.is_set():
                if client.loop(timeout=LOOP_WAIT_S) != self._mqtt.MQTT_ERR_SUCCESS:
                    break  # the connection ended: reconnect after the delay
                if self._connected.is_set():
                    delay = RECONNECT_MIN_S
            if not self._stopping.is_set():
                self._stopping.wait(delay)
                delay = min(delay * 2, RECONNECT_MAX_S)
        # flush the DISCONNECT that stop() queued
        for _ in range(3):
            if client.loop(timeout=0.05) != self._mqtt.MQTT_ERR_SUCCESS:
                break

    # ---- the broker's callbacks (paho's thread) -------------------------------------------

    def _on_connect(self, client: Any, userdata: object, flags: object, reason: Any, properties: object) -> None:
        if getattr(reason, "is_failure", False):
            self._board.log(f"mqtt: the broker refused the connection: {reason}", WARNING)
            return
        self._board.log(f"mqtt: connected to {self._options.host}:{self._options.port}", INFO)
        client.subscribe(self.topic("snapshot/request"), qos=0)
        for topic, payload in self._discovery():
            client.publish(topic, json.dumps(payload), qos=1, retain=True)
        self._publish_state(connecting=True)
        active = {a.name for a in self._board.active_alarms()}
        for name in (*self._board.alarm_names, CAMERA_ALARM):
            client.publish(self.topic(f"alarm/{name}"), "ON" if name in active else "OFF", qos=1, retain=True)
        client.publish(self.topic("availability"), "online", qos=1, retain=True)
        self._connected.set()

    def _on_disconnect(self, client: Any, userdata: object, flags: object, reason: Any, properties: object) -> None:
        if self._connected.is_set():
            self._board.log(f"mqtt: lost the broker ({reason}); reconnecting", WARNING)
        self._connected.clear()

    def _on_message(self, client: Any, userdata: object, message: Any) -> None:
        if message.topic != self.topic("snapshot/request") or len(message.payload) > MAX_REQUEST_BYTES:
            return
        now = time.monotonic()
        if now - self._last_snapshot < SNAPSHOT_INTERVAL_S:
            return
        self._last_snapshot = now
        latest = self._context.latest() if self._context is not None else None
        if latest is None:
            return
        temps = temperatures(latest.frame)
        png = encode_png(colourise(temps, float(temps.min()), float(temps.max()), DEFAULT_PALETTE),
                         {"Software": "vorla-thermal-monitor", "Sequence": str(latest.sequence)})
        client.publish(self.topic("snapshot"), png, qos=0)

    # ---- what is published ------------------------------------------------------------------------

    def _publish(self, leaf: str, payload: object, qos: int = 0, retain: bool = False,
                 connecting: bool = False) -> None:
        client = self._client
        if client is not None and (connecting or self._connected.is_set()):
            client.publish(self.topic(leaf), json.dumps(payload, separators=(",", ":")), qos=qos, retain=retain)

    def _publish_state(self, connecting: bool = False) -> None:
        if self._context is None:
            return
        s = self._context.state()
        self._publish("state", {"status": s.status, "since_ns": s.since_ns, "reason": s.reason,
                                "serial": s.serial}, qos=1, retain=True, connecting=connecting)

    def _on_alarm(self, event: AlarmEvent) -> None:
        self._publish("alarm", {"kind": event.kind, "name": event.name, "region": event.region,
                                "value_c": event.value_c, "threshold_c": event.threshold_c,
                                "at_ns": event.at_ns, "message": event.message}, qos=1)
        client = self._client
        if client is not None and self._connected.is_set():
            client.publish(self.topic(f"alarm/{event.name}"), "ON" if event.kind == "raised" else "OFF",
                           qos=1, retain=True)

    def on_frame(self, frame: TimedFrame) -> None:
        pass  # figures go out once a second

    def on_event(self, event: StreamEvent) -> None:
        self._publish_state()

    def on_second(self, figures: SecondFigures) -> None:
        latest = self._context.latest() if self._context is not None else None
        status = self._context.state().status if self._context is not None else "stopped"
        whole = region_figures(temperatures(latest.frame), None) if latest is not None and status == "streaming" else None
        regions = {name: {"min_c": round(f.min_c, 3), "max_c": round(f.max_c, 3), "mean_c": round(f.mean_c, 3)}
                   for name, f in self._board.region_figures().items()}
        self._publish("figures", {
            "frames": getattr(figures, "frames", None), "missed": getattr(figures, "missed", None),
            "min_c": None if whole is None else round(whole.min_c, 3),
            "max_c": None if whole is None else round(whole.max_c, 3),
            "mean_c": None if whole is None else round(whole.mean_c, 3),
            "hottest": None if whole is None else list(whole.hottest), "regions": regions})

    # ---- Home Assistant ----------------------------------------------------------------------------

    def _discovery(self) -> list[tuple[str, dict[str, object]]]:
        prefix, node = self._options.discovery_prefix.rstrip("/"), self._node
        serial = self._context.state().serial if self._context is not None else None
        device = {"identifiers": [node], "name": f"Thermal camera {serial or node}", "manufacturer": "Vorla",
                  "model": "Vorla thermal camera", **({"serial_number": serial} if serial else {})}
        common = {"availability_topic": self.topic("availability"), "device": device}
        messages: list[tuple[str, dict[str, object]]] = []

        def temperature(object_id: str, name: str, template: str) -> None:
            messages.append((f"{prefix}/sensor/{node}/{object_id}/config", {
                **common, "name": name, "unique_id": f"{node}_{object_id}", "state_topic": self.topic("figures"),
                "value_template": template, "unit_of_measurement": "°C", "device_class": "temperature",
                "state_class": "measurement"}))

        for stat in ("max", "min", "mean"):
            temperature(stat, f"{stat.capitalize()} temperature", f"{{{{ value_json.{stat}_c }}}}")
        for region in self._board.regions:
            for stat in ("max", "min", "mean"):
                temperature(f"{_node_id(region.name)}_{stat}", f"{region.name} {stat} temperature",
                            f"{{{{ value_json.regions['{region.name}'].{stat}_c | default(none) }}}}")
        messages.append((f"{prefix}/binary_sensor/{node}/streaming/config", {
            **common, "name": "Streaming", "unique_id": f"{node}_streaming", "state_topic": self.topic("state"),
            "value_template": "{{ 'ON' if value_json.status == 'streaming' else 'OFF' }}",
            "device_class": "connectivity"}))
        for name in (*self._board.alarm_names, CAMERA_ALARM):
            messages.append((f"{prefix}/binary_sensor/{node}/alarm_{_node_id(name)}/config", {
                **common, "name": f"Alarm {name}", "unique_id": f"{node}_alarm_{_node_id(name)}",
                "state_topic": self.topic(f"alarm/{name}"), "device_class": "problem"}))
        messages.append((f"{prefix}/image/{node}/snapshot/config", {
            **common, "name": "Snapshot", "unique_id": f"{node}_snapshot", "image_topic": self.topic("snapshot"),
            "content_type": "image/png"}))
        messages.append((f"{prefix}/button/{node}/snapshot_request/config", {
            **common, "name": "Take snapshot", "unique_id": f"{node}_snapshot_request",
            "command_topic": self.topic("snapshot/request"), "payload_press": "snapshot"}))
        return messages


def add_arguments(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("MQTT broker")
    group.add_argument("--mqtt-host", metavar="HOST", help="publish to the MQTT broker on HOST")
    group.add_argument("--mqtt-port", type=int, metavar="PORT", help="the broker's port (1883, 8883 with --mqtt-tls)")
    group.add_argument("--mqtt-topic", metavar="BASE", help="topic prefix (default vorla_thermal/<host name>)")
    group.add_argument("--mqtt-discovery-prefix", default="homeassistant", metavar="PREFIX",
                       help="Home Assistant's discovery prefix (default homeassistant)")
    group.add_argument("--mqtt-username", metavar="NAME")
    group.add_argument("--mqtt-password-file", type=Path, metavar="FILE",
                       help=f"the password, first line of FILE (or the environment variable {PASSWORD_ENVIRONMENT})")
    group.add_argument("--mqtt-tls", action="store_true", help="connect over TLS")
    group.add_argument("--mqtt-ca", type=Path, metavar="FILE", help="CA certificates to check the broker with")
    group.add_argument("--mqtt-client-id", metavar="ID")


def create(args: argparse.Namespace) -> MqttPlugin | None:
    if not args.mqtt_host:
        return None
    try:
        import paho.mqtt.client  # noqa: F401
    except ImportError:
        raise MissingExtra("--mqtt-host", "mqtt") from None
    password = None
    if args.mqtt_password_file is not None:
        lines = args.mqtt_password_file.read_text(encoding="utf-8").splitlines()
        password = lines[0] if lines else ""
    else:
        password = os.environ.get(PASSWORD_ENVIRONMENT)
    if password is not None and args.mqtt_username is None:
        raise ValueError("an MQTT password needs --mqtt-username")
    port = args.mqtt_port or (8883 if args.mqtt_tls else 1883)
    if not 1 <= port <= 65535:
        raise ValueError(f"--mqtt-port {port}: a port is 1 to 65535")
    if args.mqtt_topic is not None and (not args.mqtt_topic.strip("/") or any(c in args.mqtt_topic for c in "#+")):
        raise ValueError(f"--mqtt-topic {args.mqtt_topic!r}: a topic prefix without wildcards")
    options = MqttOptions(args.mqtt_host, port, args.mqtt_topic, args.mqtt_discovery_prefix, args.mqtt_username,
                          password, args.mqtt_tls, args.mqtt_ca, args.mqtt_client_id)
    return MqttPlugin(options, shared(args))
