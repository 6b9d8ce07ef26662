"""Benchmark: the monitor's web view on the virtual camera at 25 frames per second.

    VCAM_LIBRARY=build/cpp/vcam/libvcam.so .venv/bin/python bench/monitor_web.py [--seconds 10]

Measures, with 0, 1 and 10 viewers on the WebSocket (the viewers run in a
process of their own, so their CPU is not counted):
  - the monitor's CPU per frame: its reader thread and the web server's
    thread (the driver's and the device model's threads are left out; the
    whole process's CPU is shown beside it);
  - frames the reader missed while the viewers watched;
  - bytes per second each viewer received;
then the camera-to-page latency in Debian's chromium (the page stamps each
paint against the frame's arrival carried in its message), p50 and p95, alone
and beside 9 more viewers; and, to choose how frames travel, the cost and
size of one frame sent raw, deflated, or as a palette PNG.
Timings only; nothing here is a test.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from pathlib import Path

import numpy as np
from vcam_preload import vcam_under_preload

VIEWERS = """
import asyncio, json, sys, time
import aiohttp
async def main(url, count, seconds):
    totals = [[0, 0] for _ in range(count)]
    async def view(i, session):
        async with session.ws_connect(url) as ws:
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                try:
                    m = await ws.receive(timeout=max(end - time.monotonic(), 0.01))
                except asyncio.TimeoutError:
                    break
                if m.type == aiohttp.WSMsgType.BINARY:
                    totals[i][0] += 1; totals[i][1] += len(m.data)
    async with aiohttp.ClientSession() as session:
        await asyncio.gather(*(view(i, session) for i in range(count)))
    print(json.dumps(totals))
asyncio.run(main(sys.argv[1], int(sys.argv[2]), float(sys.argv[3])))
"""


class Counter:
    name = "bench-counter"

    def __init__(self):
        self.frames = self.missed = 0

    def start(self, context):
        pass

    def on_frame(self, frame):
        self.frames += 1
        self.missed += frame.missed

    def on_event(self, event):
        pass

    def on_second(self, figures):
        pass

    def stop(self):
        pass


def thread_cpu_ns(threads):
    return sum(time.clock_gettime_ns(time.pthread_getcpuclockid(t.ident)) for t in threads if t.is_alive())


def run_viewers(url, count, seconds):
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.Popen([sys.executable, "-c", VIEWERS, url + "ws", str(count), str(seconds)],
                            stdout=subprocess.PIPE, text=True, env=env)


def transport_costs(frame, rounds=200):
    from vorla_thermal_camera_monitor.palettes import colourise
    from vorla_thermal_camera_monitor.png import encode_png
    from vorla_thermal_camera_monitor.regions import temperatures

    temps = np.ascontiguousarray(temperatures(frame))
    ways = {
        "raw uint16 (sent)": lambda: temps.astype("<u2").tobytes(),
        "raw, deflate level 1": lambda: zlib.compress(temps.tobytes(), 1),
        "palette PNG (+ a query per readout)": lambda: encode_png(colourise(temps, float(temps.min()),
                                                                            float(temps.max()), "iron")),
    }
    out = {}
    for name, encode in ways.items():
        t0 = time.thread_time_ns()
        for _ in range(rounds):
            data = encode()
        out[name] = ((time.thread_time_ns() - t0) / rounds / 1000, len(data))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--no-browser", action="store_true")
    parser.add_argument("--screenshot", metavar="PNG", help="also save a picture of the page with a drawn region")
    options = parser.parse_args()
    vcam = vcam_under_preload()
    from vorla_thermal_camera_controls import CameraSettings, ReconnectingStream
    from vorla_thermal_camera_monitor import alarms, web
    from vorla_thermal_camera_monitor.logline import LogLine
    from vorla_thermal_camera_monitor.service import Monitor

    testbed = vcam.Testbed().__enter__()
    dev = testbed.add(vcam.PROFILE_THERMAL)
    testbed.select_scene(dev, vcam.SCENE_ROOM)
    web_parser = argparse.ArgumentParser()
    web.add_arguments(web_parser)
    alarms.add_arguments(web_parser)
    # as a user runs it: one region with an alarm beside the page
    args = web_parser.parse_args(["--web", "--port", "0", "--snapshot-dir", tempfile.mkdtemp(),
                                  "--region", "window=20,20,60,50", "--alarm", "mug-hot:frame:max>50"])
    args.log_line = LogLine(stream=open(os.devnull, "w"))
    counter = Counter()
    plugin = web.create(args)
    monitor = Monitor(ReconnectingStream(settings=CameraSettings()), [counter, alarms.create(args), plugin],
                      args.log_line)
    runner = threading.Thread(target=monitor.run)
    runner.start()
    try:
        while monitor.state().status != "streaming":
            time.sleep(0.1)
        time.sleep(2.0)
        url = plugin.url
        threads = [monitor._reader, plugin.server._thread]
        print(f"monitor on {url}; {options.seconds:g} s per run, 25 frames/s from the virtual camera (room scene)\n")
        print("| viewers | monitor CPU per frame (reader + web), µs | process CPU per frame, µs | frames | "
              "missed by the reader | bytes/s per viewer | frames/s per viewer |")
        print("|---|---|---|---|---|---|---|")
        for count in (0, 1, 10):
            viewers = run_viewers(url, count, options.seconds + 1.0) if count else None
            time.sleep(0.5)
            f0, m0, c0, p0 = counter.frames, counter.missed, thread_cpu_ns(threads), time.process_time_ns()
            time.sleep(options.seconds)
            frames, missed = counter.frames - f0, counter.missed - m0
            cpu, process = thread_cpu_ns(threads) - c0, time.process_time_ns() - p0
            per_viewer = "–", "–"
            if viewers is not None:
                totals = json.loads(viewers.communicate(timeout=30)[0])
                seconds = options.seconds + 1.0
                per_viewer = (f"{statistics.mean(b for _, b in totals) / seconds / 1e6:.2f} MB/s",
                              f"{statistics.mean(n for n, _ in totals) / seconds:.1f}")
            print(f"| {count} | {cpu / max(frames, 1) / 1000:.0f} | {process / max(frames, 1) / 1000:.0f} | {frames} | "
                  f"{missed} | {per_viewer[0]} | {per_viewer[1]} |")
        if not options.no_browser:
            print()
            latency(url, options.seconds, options.screenshot)
        print("\nOne frame (256x192) ready to send, per way of sending it:\n")
        print("| way | CPU per frame, µs | bytes |")
        print("|---|---|---|")
        latest = monitor.latest()
        for name, (us, size) in transport_costs(latest.frame).items():
            print(f"| {name} | {us:.0f} | {size} |")
    finally:
        monitor.request_stop()
        runner.join(5)
        import ctypes
        import vorla_thermal_camera as vtc
        ctypes.CDLL(vtc.__file__).uvc_camera_release()
        testbed.stop()


def latency(url, seconds, screenshot):
    from playwright.sync_api import sync_playwright

    preload = os.environ.pop("LD_PRELOAD", None)
    try:
        playwright = sync_playwright().start()
        browser = playwright.chromium.launch(executable_path="/usr/bin/chromium", args=["--no-sandbox"])
    finally:
        if preload is not None:
            os.environ["LD_PRELOAD"] = preload
    try:
        print("| page | paints/s | latency p50, ms | latency p95, ms |")
        print("|---|---|---|---|")
        for extra in (0, 9):
            page = browser.new_page(bypass_csp=True)
            page.goto(url)
            page.wait_for_function("window.vtm.painted > 10", timeout=20000)
            viewers = run_viewers(url, extra, seconds + 1.0) if extra else None
            page.evaluate("window.vtm.latencies.length = 0; window.vtm.painted = 0")
            time.sleep(seconds)
            values = page.evaluate("window.vtm.latencies.slice()")
            painted = page.evaluate("window.vtm.painted")
            if viewers is not None:
                viewers.communicate(timeout=30)
            q = statistics.quantiles(values, n=100)
            print(f"| chromium{' + 9 viewers' if extra else ' alone'} | {painted / seconds:.1f} | "
                  f"{statistics.median(values):.1f} | {q[94]:.1f} |")
            page.close()
        if screenshot:
            page = browser.new_page(viewport={"width": 1200, "height": 720}, bypass_csp=True)
            page.goto(url)
            page.wait_for_function("window.vtm.painted > 10", timeout=20000)
            box = page.locator("#overlay").bounding_box()
            at = lambda x, y: (box["x"] + x * box["width"] / 256, box["y"] + y * box["height"] / 192)
            page.mouse.move(*at(150, 60))
            page.mouse.down()
            page.mouse.move(*at(200, 120), steps=4)
            page.mouse.up()
            page.mouse.move(*at(120, 140))
            time.sleep(1.5)
            page.screenshot(path=screenshot)
    finally:
        browser.close()
        playwright.stop()


if __name__ == "__main__":
    main()
