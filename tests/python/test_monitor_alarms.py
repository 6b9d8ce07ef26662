"""The monitor's alarms: thresholds with hysteresis and minimum duration on
regions and the whole frame, the camera's absence, and their configuration."""
import argparse
import json

import numpy as np
import pytest

from monitor_fakes import Event, FakeContext, Figures, scene, timed
from vorla_thermal_camera_monitor.alarms import (AlarmEngine, AlarmRule, add_arguments, create, load_alarm_file,
                                                 parse_alarm)
from vorla_thermal_camera_monitor.regions import Region, parse_region, region_figures, temperatures
from vorla_thermal_camera_monitor.shared import Shared

S = 1_000_000_000


def raw(c):
    return round((c + 273.15) * 64)


def image(max_c=20.0, min_c=20.0):
    """A temperature image whose maximum and minimum are the given °C."""
    temps = np.full((192, 256), raw(20.0), dtype=np.uint16)
    temps[5, 5] = raw(max_c)
    temps[6, 6] = raw(min_c)
    return temps


def run(rule, values, stat="max", period_s=1.0):
    """Feeds one value per period to an engine with `rule`; the kinds of events, per step."""
    board = Shared()
    seen = []
    board.subscribe(seen.append)
    engine = AlarmEngine((), [rule], board)
    steps = []
    for i, v in enumerate(values):
        before = len(seen)
        engine.on_temperatures(image(max_c=v) if stat == "max" else image(min_c=v), int(i * period_s * S))
        steps.append(",".join(e.kind for e in seen[before:]) or "-")
    return steps, seen


@pytest.mark.parametrize("rule, values, expected", [
    # above 60 with 2 K hysteresis: raised once above, kept while within the band, cleared below 58
    ("a:frame:max>60:hyst=2", [50, 61, 59, 58.5, 61, 57.9, 59, 61],
     ["-", "raised", "-", "-", "-", "cleared", "-", "raised"]),
    # without hysteresis it clears as soon as the value is back under the threshold
    ("a:frame:max>60:hyst=0", [59, 61, 59.9], ["-", "raised", "cleared"]),
    # held for 3 s before it is raised; a break starts the count again
    ("a:frame:max>60:hyst=1:for=3", [61, 61, 61, 59.5, 61, 61, 61, 61],
     ["-", "-", "-", "-", "-", "-", "-", "raised"]),
    ("a:frame:max>60:for=2", [61, 61, 61, 50], ["-", "-", "raised", "cleared"]),
])
def test_above_with_hysteresis_and_duration(rule, values, expected):
    assert run(parse_alarm(rule), values)[0] == expected


def test_below_alarm_on_the_minimum():
    steps, events = run(parse_alarm("frost:frame:min<2:hyst=1"), [5, 1.5, 2.5, 3.1, 1.9], stat="min")
    assert steps == ["-", "raised", "-", "cleared", "raised"]
    assert events[0].value_c == pytest.approx(1.5, abs=0.02) and events[0].threshold_c == 2
    assert "frost raised" in events[0].message and "min of the whole frame" in events[0].message


def test_region_alarm_sees_only_its_region():
    frame = scene()  # hot pixel at (200, 40), 60 °C; background 20 °C
    inside, outside = Region("hotbox", 190, 30, 20, 20), Region("elsewhere", 0, 0, 50, 50)
    board = Shared()
    seen = []
    board.subscribe(seen.append)
    engine = AlarmEngine((inside, outside), [parse_alarm("in:hotbox:max>50"), parse_alarm("out:elsewhere:max>50")],
                         board)
    engine.on_temperatures(temperatures(frame), 0)
    assert [(e.name, e.region, e.kind) for e in seen] == [("in", "hotbox", "raised")]
    assert seen[0].value_c == pytest.approx(60.0, abs=0.01)


def test_region_figures_are_the_rectangles_truth():
    temps = temperatures(scene())
    f = region_figures(temps, Region("r", 195, 35, 10, 10))
    assert f.hottest == (200, 40) and f.max_c == pytest.approx(21322 / 64 - 273.15)
    assert f.min_c == pytest.approx(18762 / 64 - 273.15)
    assert f.mean_c == pytest.approx((99 * 18762 + 21322) / 100 / 64 - 273.15)
    whole = region_figures(temps, None)
    assert whole.coldest == (10, 150) and whole.hottest == (200, 40)


def test_camera_gone_is_an_alarm_raised_once_and_cleared_on_return():
    args = argparse.Namespace(region=[], alarm=[], alarms=None, web=True)
    plugin = create(args)
    board = args._vorla_monitor_shared
    seen = []
    board.subscribe(seen.append)
    plugin.start(FakeContext())
    plugin.on_event(Event("gone", 1, "camera gone", reason="unplugged"))
    plugin.on_event(Event("gone", 2, "camera gone", reason="unplugged"))
    assert [a.name for a in board.active_alarms()] == ["camera"]
    plugin.on_event(Event("back", 3, "camera back"))
    assert [(e.kind, e.name) for e in seen] == [("raised", "camera"), ("cleared", "camera")]
    assert "unplugged" in seen[0].message and board.active_alarms() == []


def test_region_figures_each_second_and_none_while_gone():
    args = argparse.Namespace(region=["spot=190,30,20,20"], alarm=[], alarms=None)
    plugin = create(args)
    board = args._vorla_monitor_shared
    context = FakeContext(newest=timed(scene()))
    plugin.start(context)
    plugin.on_second(Figures(25, 0))
    assert board.region_figures()["spot"].max_c == pytest.approx(60.0, abs=0.01)
    plugin.on_event(Event("gone", 1, "gone"))
    assert board.region_figures() == {}


def test_no_plugin_when_nothing_asks_for_it():
    assert create(argparse.Namespace(region=[], alarm=[], alarms=None)) is None


@pytest.mark.parametrize("text, message", [
    ("hot:frame", "write NAME:REGION"),
    ("hot:frame:max=60", "the condition is"),
    ("hot:frame:median>60", "the condition is"),
    ("hot:frame:max>60:delay=3", "options are"),
    ("hot:frame:max>60:for=soon", "wants a number"),
    ("hot:frame:max>60:hyst=-1", "0 or more"),
    ("camera:frame:max>60", "not 'camera'"),
    ("bad name:frame:max>60", "1 to 32"),
])
def test_alarm_syntax_errors_say_what_is_wrong(text, message):
    with pytest.raises(ValueError, match=message):
        parse_alarm(text)


@pytest.mark.parametrize("text, message", [
    ("door", "NAME=X,Y,WIDTH,HEIGHT"),
    ("door=1,2,3", "NAME=X,Y,WIDTH,HEIGHT"),
    ("door=a,2,3,4", "whole numbers"),
    ("door=250,0,10,10", "does not lie inside"),
    ("door=0,0,0,10", "does not lie inside"),
    ("frame=0,0,10,10", "not 'frame'"),
])
def test_region_syntax_errors(text, message):
    with pytest.raises(ValueError, match=message):
        parse_region(text)


def test_alarm_on_an_unknown_region_is_refused():
    with pytest.raises(ValueError, match="region 'door', which is not defined"):
        AlarmEngine((), [parse_alarm("a:door:max>60")], Shared())


def test_alarm_file(tmp_path):
    path = tmp_path / "alarms.json"
    path.write_text(json.dumps({"regions": {"door": [10, 20, 40, 30]},
                                "alarms": [{"name": "door-hot", "region": "door", "when": "max>60",
                                            "hysteresis": 2, "for": 3},
                                           {"name": "frost", "when": "min<2"}]}))
    regions, rules = load_alarm_file(path)
    assert regions == [Region("door", 10, 20, 40, 30)]
    assert rules == [AlarmRule("door-hot", "door", "max", True, 60.0, 2.0, 3.0),
                     AlarmRule("frost", "frame", "min", False, 2.0, 1.0, 0.0)]
    parser = argparse.ArgumentParser()
    add_arguments(parser)
    plugin = create(parser.parse_args(["--alarms", str(path)]))
    assert plugin is not None
