"""The monitor's page as a person sees it: Debian's chromium driven by
Playwright against the monitor streaming the virtual camera. The camera shows
a known recorded scene, so the page's picture, markers and readouts are
checked against the true temperatures; then the shutter button, an unplug
and the page's recovery after the re-plug.

Screenshots go to build/screenshots/ (the README's pictures come from there)."""
import argparse
import ctypes
import gc
import os
import threading
import time
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("aiohttp", reason="the web view needs aiohttp (the 'web' extra)")
sync_api = pytest.importorskip("playwright.sync_api", reason="the page is tested with Playwright")
CHROMIUM = "/usr/bin/chromium"
if not os.path.exists(CHROMIUM):
    pytest.skip("needs Debian's chromium (scripts/setup.sh installs it)", allow_module_level=True)

import vorla_thermal_camera as vtc  # noqa: E402

from vorla_thermal_camera_controls import CameraSettings, ReconnectingStream  # noqa: E402
from vorla_thermal_camera_monitor import alarms, web  # noqa: E402
from vorla_thermal_camera_monitor.logline import LogLine  # noqa: E402
from vorla_thermal_camera_monitor.service import Monitor  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
SHOTS = REPO / "build" / "screenshots"
HOT_AT, COLD_AT = (200, 40), (30, 160)
SHUTTER_COMMAND = 0x420C


def celsius(raw):
    return raw * 0.015625 - 273.15


def recorded_scene():
    """192 x 256 raw temperatures: 15..35 °C left to right, a 60 °C spot and a 5 °C spot."""
    x = np.arange(256)
    temps = np.round((np.linspace(15, 35, 256)[None, :] + 273.15) * 64).astype(np.uint16).repeat(192, axis=0)
    yy, xx = np.mgrid[0:192, 0:256]
    for (cx, cy), peak in ((HOT_AT, 60.0), (COLD_AT, 5.0)):
        d = np.hypot(xx - cx, yy - cy)
        base = temps.astype(np.float64) / 64 - 273.15
        blend = np.clip(1 - d / 8, 0, 1)
        temps = np.round((base * (1 - blend) + peak * blend + 273.15) * 64).astype(np.uint16)
    assert x.size == 256
    return temps


@pytest.fixture(scope="module")
def browser():
    """Debian's chromium under Playwright, without the USB emulation of this process."""
    preload = os.environ.pop("LD_PRELOAD", None)
    try:
        playwright = sync_api.sync_playwright().start()
        chromium = playwright.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
    finally:
        if preload is not None:
            os.environ["LD_PRELOAD"] = preload
    yield chromium
    chromium.close()
    playwright.stop()


@pytest.fixture(scope="module")
def world(tmp_path_factory, browser):
    """The virtual camera playing the scene, the monitor with its web view on it, and a browser page."""
    import vcam

    if not vcam.preload_active():
        pytest.fail("camera tests need LD_PRELOAD=libumockdev-preload.so.0 (run scripts/test.sh)")
    testbed = vcam.Testbed().__enter__()
    scene = recorded_scene()
    dev = testbed.add(vcam.PROFILE_THERMAL)
    testbed.play_recording(dev, np.ascontiguousarray(scene), 1, 256, 192)

    parser = argparse.ArgumentParser()
    web.add_arguments(parser)
    alarms.add_arguments(parser)
    args = parser.parse_args(["--web", "--port", "0", "--snapshot-dir", str(tmp_path_factory.mktemp("snaps")),
                              "--region", "door=10,100,40,40", "--alarm", "spot-hot:frame:max>50"])
    args.log_line = LogLine()
    plugins = [alarms.create(args), web.create(args)]
    stream = ReconnectingStream(settings=CameraSettings(), watchdog_s=2.0, max_backoff_s=0.5)
    monitor = Monitor(stream, plugins, args.log_line)
    runner = threading.Thread(target=monitor.run, name="test-monitor")
    runner.start()

    # Playwright evaluates its waits as strings, which the page's policy forbids
    page = browser.new_page(viewport={"width": 1200, "height": 800}, bypass_csp=True)
    deadline = time.monotonic() + 10
    while not plugins[1].url and time.monotonic() < deadline:
        time.sleep(0.05)
    page.goto(plugins[1].url)
    try:
        yield {"testbed": testbed, "dev": dev, "scene": scene, "page": page, "monitor": monitor,
               "url": plugins[1].url}
    finally:
        page.close()
        monitor.request_stop()
        runner.join(5)
        gc.collect()
        ctypes.CDLL(vtc.__file__).uvc_camera_release()
        testbed.stop()
    assert not runner.is_alive()


def wait_painted(page, more=3, timeout_ms=10000):
    start = page.evaluate("window.vtm.painted")
    page.wait_for_function(f"window.vtm.painted >= {start + more}", timeout=timeout_ms)


def pixel_position(page, x, y):
    box = page.locator("#overlay").bounding_box()
    return box["x"] + (x + 0.5) * box["width"] / 256, box["y"] + (y + 0.5) * box["height"] / 192


def test_picture_is_drawn_and_hottest_marker_on_the_hot_spot(world):
    page, scene = world["page"], world["scene"]
    page.wait_for_function("window.vtm.painted > 5 && document.querySelector('#state').dataset.status === 'streaming'",
                           timeout=20000)
    colours = page.evaluate("""() => {
        const c = document.getElementById('frame'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const seen = new Set(); for (let i = 0; i < d.length; i += 4) seen.add(d[i] << 16 | d[i+1] << 8 | d[i+2]);
        return seen.size; }""")
    assert colours > 50  # a gradient in the palette, not a blank or flat picture
    hot = page.evaluate("window.vtm.hot")
    assert (hot["x"], hot["y"]) == HOT_AT and hot["raw"] == int(scene.max())
    assert page.locator("#hot").inner_text() == f"({HOT_AT[0]}, {HOT_AT[1]}) {celsius(int(scene.max())):.2f} °C"
    cold = page.evaluate("window.vtm.cold")
    assert (cold["x"], cold["y"]) == COLD_AT
    # the marker is drawn there: red at the centre of the hot pixel on the overlay
    red = page.evaluate(f"""() => {{
        const o = document.getElementById('overlay'), sx = o.width / 256, sy = o.height / 192;
        return Array.from(o.getContext('2d').getImageData(Math.floor(({HOT_AT[0]} + 0.5) * sx),
                          Math.floor(({HOT_AT[1]} + 0.5) * sy), 1, 1).data); }}""")
    assert red[0] > 200 and red[1] < 80 and red[3] == 255
    SHOTS.mkdir(parents=True, exist_ok=True)
    page.screenshot(path=str(SHOTS / "monitor-page.png"))


@pytest.mark.parametrize("x, y", [(50, 60), (0, 0), (255, 191), HOT_AT])
def test_temperature_under_the_cursor_is_the_frames_value(world, x, y):
    page, scene = world["page"], world["scene"]
    page.mouse.move(*pixel_position(page, x, y))
    wait_painted(page, 1)
    cursor = page.locator("#cursor")
    assert cursor.get_attribute("data-raw") == str(int(scene[y, x]))
    assert cursor.inner_text() == f"({x}, {y}) {celsius(int(scene[y, x])):.2f} °C"


def test_a_drawn_region_shows_its_true_figures(world):
    page, scene = world["page"], world["scene"]
    page.mouse.move(*pixel_position(page, 180, 30))
    page.mouse.down()
    page.mouse.move(*pixel_position(page, 219, 59), steps=5)
    page.mouse.up()
    wait_painted(page, 2)
    row = page.locator("#regions tbody tr[data-name='r1']")
    part = scene[30:60, 180:220]
    cells = row.locator("td").all_inner_texts()[:4]
    assert cells == ["r1", f"{celsius(int(part.min())):.2f} °C", f"{celsius(int(part.max())):.2f} °C",
                     f"{celsius(part.mean(dtype=np.float64)):.2f} °C"]
    # the configured region is listed too, with its own truth
    door = scene[100:140, 10:50]
    assert page.locator("#regions tbody tr[data-name='door'] td").all_inner_texts()[2] == \
        f"{celsius(int(door.max())):.2f} °C"


def test_the_alarm_on_the_hot_spot_is_shown(world):
    page = world["page"]
    page.wait_for_selector("#alarms li[data-name='spot-hot'].raised", timeout=10000)
    assert "spot-hot raised" in page.locator("#alarms li[data-name='spot-hot']").inner_text()


def test_a_shutter_click_reaches_the_camera(world):
    page, testbed, dev = world["page"], world["testbed"], world["dev"]
    before = sum(1 for c in testbed.commands(dev) if c.cmd_id == SHUTTER_COMMAND)
    page.click("#shutter")
    page.wait_for_function("document.querySelector('#control-result').textContent.startsWith('shutter')",
                           timeout=10000)
    assert sum(1 for c in testbed.commands(dev) if c.cmd_id == SHUTTER_COMMAND) == before + 1


def test_a_snapshot_from_the_page_is_listed_as_one(world):
    page = world["page"]
    wait_painted(page, 2)
    page.click("#snapshot")
    page.wait_for_selector("#files li[data-kind='snapshot']", timeout=10000)
    items = page.locator("#files li[data-kind='snapshot']").all_inner_texts()
    # the picture and its raw values, each labelled as what it is
    assert sorted(t.split(" ")[0].rsplit(".", 1)[1] for t in items) == ["npy", "png"], items
    assert all(t.endswith("KiB, snapshot)") for t in items), items


def test_unplug_shows_gone_and_the_page_recovers_after_the_replug(world):
    page, testbed, dev = world["page"], world["testbed"], world["dev"]
    testbed.unplug(dev)
    page.wait_for_function("['gone', 'reconnecting'].includes(document.querySelector('#state').dataset.status)",
                           timeout=10000)
    assert " since " in page.locator("#state").inner_text()
    page.wait_for_selector("#alarms li[data-name='camera'].raised", timeout=5000)
    assert "stale" in page.locator("#picture").get_attribute("class"), "the last frame is not greyed"
    page.screenshot(path=str(SHOTS / "monitor-page-gone.png"))
    testbed.replug(dev, 0)
    page.wait_for_function("document.querySelector('#state').dataset.status === 'streaming'", timeout=20000)
    assert "stale" not in page.locator("#picture").get_attribute("class")
    wait_painted(page, 5)   # frames flow again, without a reload
    page.wait_for_selector("#alarms li[data-name='camera'].cleared", timeout=5000)
    hot = page.evaluate("window.vtm.hot")
    assert (hot["x"], hot["y"]) == HOT_AT


def test_phone_width(world):
    page = world["page"]
    page.set_viewport_size({"width": 390, "height": 844})
    wait_painted(page, 2)
    box = page.locator("#overlay").bounding_box()
    assert box["width"] <= 390 and box["width"] > 300
    page.screenshot(path=str(SHOTS / "monitor-page-phone.png"), full_page=True)
    page.set_viewport_size({"width": 1200, "height": 800})


def test_with_a_token_the_page_asks_for_it_once(browser, tmp_path):
    from monitor_fakes import FakeContext, scene, timed

    parser = argparse.ArgumentParser()
    web.add_arguments(parser)
    token = "a-token-for-this-test-only"
    plugin = web.create(parser.parse_args(["--web", "--port", "0", "--token", token,
                                           "--snapshot-dir", str(tmp_path)]))
    plugin.start(FakeContext())
    page = browser.new_page(bypass_csp=True)
    try:
        plugin.on_frame(timed(scene(), sequence=1))
        page.goto(plugin.url)
        page.wait_for_selector("#login:not([hidden])")
        page.fill("#token", "wrong-token-of-some-length")
        page.click("#login button")
        page.wait_for_function("document.querySelector('#login-error').textContent.includes('refused')")
        assert page.evaluate("window.vtm.painted") == 0
        page.fill("#token", token)
        page.click("#login button")
        page.wait_for_selector("#login", state="hidden")
        for sequence in range(2, 5):
            plugin.on_frame(timed(scene(), sequence=sequence))
            time.sleep(0.05)
        page.wait_for_function("window.vtm.painted > 0", timeout=5000)
        page.click("#shutter")
        page.wait_for_function("document.querySelector('#control-result').textContent.startsWith('shutter')")
    finally:
        page.close()
        plugin.stop()
