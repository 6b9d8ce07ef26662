"""Alarms: thresholds on regions and on the whole frame, with hysteresis and a
minimum duration; the camera leaving is an alarm too.

    vorla-thermal-monitor --region door=10,20,40,30 \\
        --alarm 'door-hot:door:max>60:hyst=2:for=3' --alarm 'frost:frame:min<2'

An alarm is raised once its condition has held for `for` seconds without a
break, and cleared once the value is back past the threshold by the
hysteresis (so a value hovering at the threshold does not flap). Events go to
the log, the page and the broker.
"""
from __future__ import annotations

import argparse
import json
import re
import time
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from .logline import INFO, WARNING
from .regions import WHOLE_FRAME, Region, celsius, parse_region, region_figures, temperatures
from .shared import AlarmEvent, Shared, shared

if TYPE_CHECKING:
    from vorla_thermal_camera_controls import StreamEvent, TimedFrame

    from .plugin import MonitorContext, SecondFigures

__all__ = ["AlarmRule", "AlarmEngine", "AlarmsPlugin", "parse_alarm", "load_alarm_file", "add_arguments",
           "create", "CAMERA_ALARM"]

CAMERA_ALARM = "camera"
_STATS = ("max", "min", "mean")
_RULE = re.compile(r"(?P<stat>max|min|mean)\s*(?P<op>[<>])\s*(?P<value>-?\d+(?:\.\d+)?)")
MAX_ALARM_FILE_BYTES = 1 << 20


@dataclass(frozen=True)
class AlarmRule:
    name: str
    region: str
    """A configured region's name, or "frame" for the whole image."""
    stat: str
    """"max", "min" or "mean" of the region, in °C."""
    above: bool
    """True: the alarm is raised above the threshold; False: below it."""
    threshold_c: float
    hysteresis_c: float = 1.0
    for_s: float = 0.0

    def __post_init__(self) -> None:
        if self.stat not in _STATS:
            raise ValueError(f"alarm {self.name!r}: the figure is one of {', '.join(_STATS)}, not {self.stat!r}")
        if not re.fullmatch(r"[A-Za-z0-9_-]{1,32}", self.name) or self.name == CAMERA_ALARM:
            raise ValueError(f"alarm name {self.name!r}: 1 to 32 letters, digits, '_' or '-', not {CAMERA_ALARM!r}")
        if self.hysteresis_c < 0 or self.for_s < 0:
            raise ValueError(f"alarm {self.name!r}: hysteresis and duration are 0 or more")

    def condition(self) -> str:
        return f"{self.stat} {'>' if self.above else '<'} {self.threshold_c:g} °C"


def parse_alarm(text: str) -> AlarmRule:
    """`NAME:WHERE:STAT>VALUE[:hyst=H][:for=S]`, WHERE a region or "frame",
    STAT max, min or mean, `<` for an alarm below the value."""
    parts = [p.strip() for p in text.split(":")]
    if len(parts) < 3:
        raise ValueError(f"alarm {text!r}: write NAME:REGION:max>60[:hyst=2][:for=3] (REGION may be 'frame')")
    name, where, condition, *options = parts
    match = _RULE.fullmatch(condition)
    if not match:
        raise ValueError(f"alarm {text!r}: the condition is max, min or mean, then > or <, then °C, e.g. max>60")
    extra: dict[str, float] = {}
    for option in options:
        key, sep, value = option.partition("=")
        if key not in ("hyst", "for") or not sep:
            raise ValueError(f"alarm {text!r}: options are hyst=DEGREES and for=SECONDS, not {option!r}")
        try:
            extra[key] = float(value)
        except ValueError:
            raise ValueError(f"alarm {text!r}: {key} wants a number, not {value!r}") from None
    return AlarmRule(name, where, match["stat"], match["op"] == ">", float(match["value"]),
                     extra.get("hyst", 1.0), extra.get("for", 0.0))


def load_alarm_file(path: Path) -> tuple[list[Region], list[AlarmRule]]:
    """Regions and alarms from a JSON file:
    `{"regions": {"door": [10, 20, 40, 30]},
      "alarms": [{"name": "door-hot", "region": "door", "when": "max>60", "hysteresis": 2, "for": 3}]}`"""
    if path.stat().st_size > MAX_ALARM_FILE_BYTES:
        raise ValueError(f"{path}: larger than {MAX_ALARM_FILE_BYTES} bytes")
    data = json.loads(path.read_text(encoding="utf-8"))
    if not isinstance(data, dict):
        raise ValueError(f"{path}: the file holds one JSON object with 'regions' and 'alarms'")
    regions = []
    for name, box in dict(data.get("regions", {})).items():
        if not (isinstance(box, list) and len(box) == 4 and all(isinstance(v, int) for v in box)):
            raise ValueError(f"{path}: region {name!r} is [x, y, width, height]")
        regions.append(Region(str(name), *box))
    rules = []
    for entry in list(data.get("alarms", [])):
        if not isinstance(entry, dict):
            raise ValueError(f"{path}: each alarm is an object with name, region and when")
        text = f"{entry.get('name')}:{entry.get('region', WHOLE_FRAME)}:{entry.get('when')}"
        text += f":hyst={entry.get('hysteresis', 1.0)}:for={entry.get('for', 0.0)}"
        rules.append(parse_alarm(text))
    return regions, rules


class _RuleState:
    """Where one rule stands: raised or not, and since when its condition (or
    its clearing) has held."""

    def __init__(self, rule: AlarmRule) -> None:
        self.rule = rule
        self.raised = False
        self.pending_since_ns: int | None = None

    def step(self, value: float, now_ns: int) -> str | None:
        """"raised", "cleared" or None for a new value at `now_ns` (monotonic)."""
        r = self.rule
        beyond = value > r.threshold_c if r.above else value < r.threshold_c
        back = (value < r.threshold_c - r.hysteresis_c) if r.above else (value > r.threshold_c + r.hysteresis_c)
        if not self.raised:
            if not beyond:
                self.pending_since_ns = None
                return None
            if self.pending_since_ns is None:
                self.pending_since_ns = now_ns
            if now_ns - self.pending_since_ns >= r.for_s * 1e9:
                self.raised, self.pending_since_ns = True, None
                return "raised"
            return None
        if back:
            self.raised = False
            return "cleared"
        return None


class AlarmEngine:
    """Evaluates the rules on each frame and publishes raise and clear events."""

    def __init__(self, regions: tuple[Region, ...], rules: list[AlarmRule], board: Shared) -> None:
        known = {r.name: r for r in regions}
        for rule in rules:
            if rule.region != WHOLE_FRAME and rule.region not in known:
                raise ValueError(f"alarm {rule.name!r} watches region {rule.region!r}, which is not defined "
                                 f"(--region {rule.region}=X,Y,W,H)")
        names = [rule.name for rule in rules]
        if len(set(names)) != len(names):
            raise ValueError("two alarms have the same name")
        self._regions = known
        self._states = [_RuleState(rule) for rule in rules]
        self._board = board
        self._camera_away = False

    def on_temperatures(self, temps: npt.NDArray[np.uint16], now_ns: int) -> None:
        """Steps every rule with the figures of one temperature image. Runs on
        the reader thread for every frame: only the figures the rules ask for
        are computed, each once."""
        values: dict[tuple[str, str], float] = {}
        for state in self._states:
            rule = state.rule
            key = (rule.region, rule.stat)
            if key not in values:
                r = None if rule.region == WHOLE_FRAME else self._regions[rule.region]
                part = temps if r is None else temps[r.y:r.y + r.height, r.x:r.x + r.width]
                raw = (float(part.max()) if rule.stat == "max" else float(part.min()) if rule.stat == "min"
                       else float(part.mean(dtype=np.float64)))
                values[key] = celsius(raw)
            value = values[key]
            change = state.step(value, now_ns)
            if change is not None:
                verb = "raised" if change == "raised" else "cleared"
                where = "the whole frame" if rule.region == WHOLE_FRAME else f"region {rule.region}"
                message = (f"alarm {rule.name} {verb}: {rule.stat} of {where} is {value:.2f} °C "
                           f"({rule.condition()}, hysteresis {rule.hysteresis_c:g} K, for {rule.for_s:g} s)")
                self._emit(AlarmEvent(change, rule.name, rule.region, value, rule.threshold_c, time.time_ns(), message))

    def camera_gone(self, reason: str) -> None:
        if not self._camera_away:
            self._camera_away = True
            self._emit(AlarmEvent("raised", CAMERA_ALARM, CAMERA_ALARM, None, None, time.time_ns(),
                                  f"alarm {CAMERA_ALARM} raised: the camera is gone ({reason})"))

    def camera_back(self) -> None:
        if self._camera_away:
            self._camera_away = False
            self._emit(AlarmEvent("cleared", CAMERA_ALARM, CAMERA_ALARM, None, None, time.time_ns(),
                                  f"alarm {CAMERA_ALARM} cleared: the camera is back"))

    def _emit(self, event: AlarmEvent) -> None:
        self._board.log(event.message, WARNING if event.kind == "raised" else INFO)
        self._board.publish(event)


class AlarmsPlugin:
    """The monitor plug-in: alarms on every frame, the camera's absence, and
    each region's figures once a second for the page and the broker."""

    name = "alarms"

    def __init__(self, regions: tuple[Region, ...], rules: list[AlarmRule], board: Shared) -> None:
        self._engine = AlarmEngine(regions, rules, board)
        self._regions = regions
        self._board = board
        self._context: MonitorContext | None = None

    def start(self, context: MonitorContext) -> None:
        self._context = context

    def on_frame(self, frame: TimedFrame) -> None:
        self._engine.on_temperatures(temperatures(frame.frame), frame.arrived_ns)

    def on_event(self, event: StreamEvent) -> None:
        if event.kind in ("gone", "stalled"):
            self._engine.camera_gone(str(getattr(event, "reason", "") or event.message))
        elif event.kind in ("back", "started"):
            self._engine.camera_back()
        if event.kind in ("gone", "stalled", "stopped"):
            self._board.set_region_figures({})

    def on_second(self, figures: SecondFigures) -> None:
        latest = self._context.latest() if self._context is not None else None
        if latest is None or not self._regions:
            return
        temps = temperatures(latest.frame)
        self._board.set_region_figures({r.name: region_figures(temps, r) for r in self._regions})

    def stop(self) -> None:
        self._context = None


def add_arguments(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("alarms and regions")
    group.add_argument("--region", action="append", default=[], metavar="NAME=X,Y,W,H",
                       help="a named rectangle of the 256x192 temperature image (repeatable); "
                            "its figures go to the page and the broker")
    group.add_argument("--alarm", action="append", default=[], metavar="NAME:REGION:STAT>C[:hyst=K][:for=S]",
                       help="an alarm on a region or 'frame': max, min or mean above (>) or below (<) a "
                            "temperature, with hysteresis (default 1 K) and minimum duration (default 0 s)")
    group.add_argument("--alarms", type=Path, metavar="FILE",
                       help="regions and alarms from a JSON file")


def create(args: argparse.Namespace) -> AlarmsPlugin | None:
    """The alarms plug-in when regions or alarms were asked for, or when the
    page or the broker is on (both tell when the camera goes)."""
    regions = [parse_region(text) for text in args.region]
    rules = [parse_alarm(text) for text in args.alarm]
    if args.alarms is not None:
        more_regions, more_rules = load_alarm_file(args.alarms)
        regions += more_regions
        rules += more_rules
    names = [r.name for r in regions]
    if len(set(names)) != len(names):
        raise ValueError("two regions have the same name")
    wanted = regions or rules or getattr(args, "web", False) or getattr(args, "mqtt_host", None)
    if not wanted:
        return None
    board = shared(args)
    board.regions = tuple(regions)
    board.alarm_names = tuple(rule.name for rule in rules)
    return AlarmsPlugin(board.regions, rules, board)
