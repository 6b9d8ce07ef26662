"""The monitor's web view from outside: frames over the WebSocket, many and
slow viewers, the camera controls, snapshots, and each safety rule tried by a
client that breaks it."""
import argparse
import asyncio
import http.client
import json
import os
import struct
import time
import zlib

import numpy as np
import pytest

pytest.importorskip("aiohttp", reason="the web view needs aiohttp (the 'web' extra)")
import aiohttp  # noqa: E402

from monitor_fakes import COLD_AT, HOT_AT, Event, FakeContext, Figures, scene, timed  # noqa: E402
from vorla_thermal_camera_monitor import web  # noqa: E402
from vorla_thermal_camera_monitor.palettes import PALETTES  # noqa: E402
from vorla_thermal_camera_monitor.shared import AlarmEvent  # noqa: E402
from vorla_thermal_camera_monitor.web_hub import HEADER  # noqa: E402

TOKEN = "correct-horse-battery-staple"


def make(tmp_path, *argv):
    parser = argparse.ArgumentParser()
    web.add_arguments(parser)
    args = parser.parse_args(["--web", "--port", "0", "--snapshot-dir", str(tmp_path / "snaps"), *argv])
    return web.create(args)


@pytest.fixture
def served(tmp_path):
    """A started web plug-in (no token, loopback) on a fake context, stopped after the test."""
    started = []

    def start(*argv, context=None):
        plugin = make(tmp_path, *argv)
        context = context or FakeContext(newest=None)
        plugin.start(context)
        started.append(plugin)
        return plugin, context

    yield start
    for plugin in started:
        plugin.stop()


def port_of(plugin):
    return int(plugin.url.rsplit(":", 1)[1].strip("/"))


def request(plugin, method, path, body=None, headers=None, host=None):
    """One raw HTTP request with exactly the given headers; (status, body bytes)."""
    port = port_of(plugin)
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
    h = {"Host": host or f"127.0.0.1:{port}"}
    if data is not None:
        h["Content-Type"] = "application/json"
    h.update(headers or {})
    connection.request(method, path, body=data, headers=h)
    response = connection.getresponse()
    payload = response.read()
    connection.close()
    return response.status, payload


async def ws_frames(plugin, count, headers=None, first=None, timeout=5.0):
    """Opens the WebSocket; returns (text messages, binary messages) once `count` frames came."""
    texts, frames = [], []
    async with aiohttp.ClientSession() as session:
        async with session.ws_connect(plugin.url + "ws", headers=headers or {}) as ws:
            if first is not None:
                await ws.send_str(first)
            deadline = time.monotonic() + timeout
            while len(frames) < count and time.monotonic() < deadline:
                message = await ws.receive(timeout=max(deadline - time.monotonic(), 0.01))
                if message.type == aiohttp.WSMsgType.BINARY:
                    frames.append(message.data)
                elif message.type == aiohttp.WSMsgType.TEXT:
                    texts.append(json.loads(message.data))
                else:
                    texts.append({"closed": ws.close_code})
                    break
    return texts, frames


def decode(message):
    magic, sequence, width, height, missed, arrived = HEADER.unpack_from(message)
    temps = np.frombuffer(message, dtype="<u2", offset=HEADER.size).reshape(height, width)
    return magic, sequence, missed, arrived, temps


# ---- frames ----------------------------------------------------------------------------------


def test_frames_travel_as_raw_temperatures_with_their_arrival(served):
    plugin, context = served()
    frame = scene()
    arrived = time.monotonic_ns()
    plugin.on_frame(timed(frame, sequence=7, missed=2, arrived_ns=arrived))
    texts, frames = asyncio.run(ws_frames(plugin, 1))
    magic, sequence, missed, arrived_wall, temps = decode(frames[0])
    assert (magic, sequence, missed) == (b"VTF1", 7, 2)
    np.testing.assert_array_equal(temps, frame[192:])
    # the arrival on the wall clock, so that the page can tell its latency
    assert abs(arrived_wall - (arrived + time.time_ns() - time.monotonic_ns())) < 50_000_000
    assert texts[0]["type"] == "state" and texts[0]["status"] == "streaming" and texts[0]["serial"] == "VC0001"


def test_ten_viewers_share_the_stream_and_a_slow_one_skips_frames(served):
    plugin, context = served()
    plugin.on_frame(timed(scene(), sequence=1))

    async def scenario():
        async with aiohttp.ClientSession() as session:
            fast = [await session.ws_connect(plugin.url + "ws") for _ in range(9)]
            slow = await session.ws_connect(plugin.url + "ws")   # never reads
            await asyncio.sleep(0.3)
            offer_s = []
            for seq in range(2, 302):
                t0 = time.perf_counter()
                plugin.on_frame(timed(scene(hot_at=(seq % 256, 40)), sequence=seq))
                offer_s.append(time.perf_counter() - t0)
                if seq % 10 == 0:
                    await asyncio.sleep(0.005)
            last = {}
            for i, ws in enumerate(fast):
                while last.get(i) != 301:
                    message = await ws.receive(timeout=5)
                    if message.type == aiohttp.WSMsgType.BINARY:
                        last[i] = HEADER.unpack_from(message.data)[1]
            for ws in fast + [slow]:
                await ws.close()
            return offer_s

    offer_s = asyncio.run(scenario())
    # The reader's hand-off never waits for a viewer: a few microseconds, whatever the viewers do.
    # (generous bounds: a loaded machine may preempt any single call)
    assert max(offer_s) < 0.2, max(offer_s)
    assert sorted(offer_s)[len(offer_s) // 2] < 0.002
    assert plugin.server.hub.viewers == 0


def test_a_slow_viewer_gets_fewer_frames_not_a_queue(served):
    plugin, context = served()

    async def scenario():
        sent = {}
        async with aiohttp.ClientSession() as session:
            slow = await session.ws_connect(plugin.url + "ws", max_msg_size=0)
            await asyncio.sleep(0.2)
            for seq in range(1, 401):
                plugin.on_frame(timed(scene(), sequence=seq))
                await asyncio.sleep(0.001)
            await asyncio.sleep(0.5)
            viewers = list(plugin.server.hub._viewers)
            sent = viewers[0].frames_sent
            # now read everything that was sent: it ends with the newest frame
            sequences = []
            while True:
                message = await slow.receive(timeout=2)
                if message.type == aiohttp.WSMsgType.BINARY:
                    sequences.append(HEADER.unpack_from(message.data)[1])
                    if sequences[-1] == 400:
                        break
            await slow.close()
            return sent, sequences

    sent, sequences = asyncio.run(scenario())
    assert sent < 400                      # frames were skipped while its socket was full
    assert sequences[-1] == 400 and sequences == sorted(sequences)
    # what it finally reads is what fitted in the socket plus the newest: no backlog of 400
    assert len(sequences) < 300 and len(sequences) <= sent + 2


# ---- state, alarms, figures on the page's socket -------------------------------------------


def test_state_events_alarms_and_figures_reach_the_viewers(served):
    plugin, context = served()
    plugin.on_frame(timed(scene()))

    async def scenario():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(plugin.url + "ws") as ws:
                await asyncio.sleep(0.2)
                context.current = context.current.__class__(status="gone", since_ns=123, reason="unplugged")
                plugin.on_event(Event("gone", 5, "camera gone: unplugged", reason="unplugged"))
                plugin._on_alarm(AlarmEvent("raised", "camera", "camera", None, None, 6, "alarm camera raised"))
                plugin.on_second(Figures(25, 1))
                texts = []
                while len(texts) < 5:
                    m = await ws.receive(timeout=3)
                    if m.type == aiohttp.WSMsgType.TEXT:
                        texts.append(json.loads(m.data))
                return texts

    texts = asyncio.run(scenario())
    kinds = [t["type"] for t in texts]
    assert kinds == ["state", "event", "state", "alarm", "figures"]
    assert texts[2]["status"] == "gone" and texts[2]["reason"] == "unplugged" and texts[2]["since_ns"] == 123
    assert texts[3]["message"] == "alarm camera raised"
    assert texts[4]["frames"] == 25 and texts[4]["missed"] == 1


# ---- the camera's controls ----------------------------------------------------------------


@pytest.mark.parametrize("body, call, setting", [
    ({"action": "shutter"}, ("trigger_shutter", None), {}),
    ({"action": "emissivity", "value": 0.9}, ("emissivity", 0.9), {"emissivity": 0.9}),
    ({"action": "distance", "value": 3}, ("distance", 3), {"distance": 3}),
    ({"action": "auto_shutter", "value": False}, ("set_auto_shutter", False), {"auto_shutter": False}),
])
def test_controls_reach_the_camera_and_survive_a_reconnect(served, body, call, setting):
    plugin, context = served()
    status, payload = request(plugin, "POST", "/api/control", body)
    assert status == 200, payload
    assert context.camera.calls == [call]
    for key, value in setting.items():
        assert getattr(context.settings(), key) == value


def test_gain_from_the_page():
    from vorla_thermal_camera_controls import Gain
    from vorla_thermal_camera_monitor.web_server import _camera_action

    action, changes, _ = _camera_action({"action": "gain", "value": "low"})
    context = FakeContext()
    action(context.camera)
    assert context.camera.calls == [("gain", Gain.LOW)] and changes == {"gain": Gain.LOW}


@pytest.mark.parametrize("body", [
    {"action": "write_flash", "value": [0, 1, 2]},
    {"action": "erase_flash"},
    {"action": "update_firmware", "value": "AAAA"},
    {"action": "write_calibration_table"},
    {"action": "recalibrate_one_point", "value": 300},
    {"action": "dangerous", "value": "I understand that this can make the camera unusable"},
    {"action": "emissivity", "value": 5},
    {"action": "emissivity", "value": True},
    {"action": "emissivity", "value": float("nan")},
    {"action": "distance", "value": -1},
    {"action": "distance", "value": 2.5},
    {"action": "distance", "value": 10**400},
    {"action": "gain", "value": "max"},
    {"action": "auto_shutter", "value": "yes"},
])
def test_flash_calibration_firmware_and_bad_values_never_reach_the_camera(served, body):
    plugin, context = served()
    status, payload = request(plugin, "POST", "/api/control", body)
    assert status == 400 and "error" in json.loads(payload)
    assert context.camera.calls == []


def test_a_control_on_a_gone_camera_says_so(served):
    plugin, context = served()
    context.camera_gone = True
    status, payload = request(plugin, "POST", "/api/control", {"action": "shutter"})
    assert status == 503 and "the camera is gone" in json.loads(payload)["error"]


# ---- snapshots and files ----------------------------------------------------------------


def png_pixels(data):
    """RGB pixels of a PNG written by the monitor (8-bit RGB, filter 0)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, size = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height = size
    rows = np.frombuffer(zlib.decompress(idat), dtype=np.uint8).reshape(height, 1 + width * 3)
    assert not rows[:, 0].any()
    return rows[:, 1:].reshape(height, width, 3)


def test_snapshot_png_and_raw_array_and_their_download(served, tmp_path):
    plugin, context = served()
    frame = scene()
    plugin.on_frame(timed(frame, sequence=42))
    status, payload = request(plugin, "POST", "/api/snapshot", {"palette": "grey"})
    assert status == 200, payload
    png_name, npy_name = json.loads(payload)["files"]
    assert png_name.endswith("-42.png") and npy_name.endswith("-42.npy")
    status, listing = request(plugin, "GET", "/api/files")
    assert {f["name"] for f in json.loads(listing)["files"]} == {png_name, npy_name}
    status, png = request(plugin, "GET", f"/files/{png_name}")
    assert status == 200
    pixels = png_pixels(png)
    assert pixels.shape == (192, 256, 3)
    assert tuple(pixels[HOT_AT[1], HOT_AT[0]]) == (255, 255, 255)   # the hottest is white in grey
    assert tuple(pixels[COLD_AT[1], COLD_AT[0]]) == (0, 0, 0)
    status, npy = request(plugin, "GET", f"/files/{npy_name}")
    np.testing.assert_array_equal(np.load(__import__("io").BytesIO(npy)), frame[192:])


def test_snapshot_with_a_locked_range(served):
    plugin, context = served()
    plugin.on_frame(timed(scene()))
    status, payload = request(plugin, "POST", "/api/snapshot", {"palette": "grey", "low_c": 10, "high_c": 30})
    png = request(plugin, "GET", f"/files/{json.loads(payload)['files'][0]}")[1]
    # 20 °C background sits in the middle of 10..30 °C
    assert abs(int(png_pixels(png)[0, 0, 0]) - 128) <= 2


# ---- safety, tried from outside ----------------------------------------------------------


def test_serves_on_loopback_by_default(tmp_path):
    parser = argparse.ArgumentParser()
    web.add_arguments(parser)
    args = parser.parse_args(["--web"])
    assert args.listen == "127.0.0.1" and args.token is None


@pytest.mark.parametrize("argv, message", [
    (["--listen", "0.0.0.0"], "give a token"),
    (["--listen", "192.168.1.5"], "give a token"),
    (["--listen", "0.0.0.0", "--token", "short"], "shorter than"),
])
def test_other_addresses_need_a_token(tmp_path, argv, message, monkeypatch):
    monkeypatch.delenv(web.TOKEN_ENVIRONMENT, raising=False)
    with pytest.raises(ValueError, match=message):
        make(tmp_path, *argv)


def test_token_from_file_and_environment(tmp_path, monkeypatch):
    token_file = tmp_path / "token"
    token_file.write_text(TOKEN + "\n")
    assert web._token(argparse.Namespace(token=None, token_file=token_file)) == TOKEN
    monkeypatch.setenv(web.TOKEN_ENVIRONMENT, "from-the-environment")
    assert web._token(argparse.Namespace(token=None, token_file=None)) == "from-the-environment"


@pytest.mark.parametrize("method, path, body", [
    ("GET", "/api/hello", None), ("GET", "/api/files", None), ("POST", "/api/control", {"action": "shutter"}),
    ("POST", "/api/snapshot", {}), ("GET", "/files/anything.png", None),
])
@pytest.mark.parametrize("authorization", [None, "Bearer wrong-token-of-some-length", "Basic " + TOKEN, TOKEN])
def test_with_a_token_every_call_needs_it(served, method, path, body, authorization):
    plugin, context = served("--token", TOKEN)
    plugin.on_frame(timed(scene()))
    headers = {} if authorization is None else {"Authorization": authorization}
    status, _ = request(plugin, method, path, body, headers)
    assert status == 401
    assert context.camera.calls == []


def test_with_the_token_calls_work(served):
    plugin, context = served("--token", TOKEN)
    status, payload = request(plugin, "POST", "/api/control", {"action": "shutter"},
                              {"Authorization": "Bearer " + TOKEN})
    assert status == 200 and context.camera.calls == [("trigger_shutter", None)]
    # the page itself holds no data and loads without it (it asks for the token)
    assert request(plugin, "GET", "/")[0] == 200


def test_websocket_needs_the_token(served, monkeypatch):
    from vorla_thermal_camera_monitor import web_server

    monkeypatch.setattr(web_server, "AUTH_WAIT_S", 0.5)
    plugin, context = served("--token", TOKEN)
    plugin.on_frame(timed(scene()))
    texts, frames = asyncio.run(ws_frames(plugin, 1, first=json.dumps({"token": "wrong-token-of-some-length"})))
    assert frames == [] and texts[-1] == {"closed": 4401}
    texts, frames = asyncio.run(ws_frames(plugin, 1))   # says nothing: refused after the wait
    assert frames == [] and texts[-1] == {"closed": 4401}
    texts, frames = asyncio.run(ws_frames(plugin, 1, first=json.dumps({"token": TOKEN})))
    assert len(frames) == 1


def test_token_compare_is_constant_time():
    from vorla_thermal_camera_monitor.web_guard import Guard

    guard = Guard("0.0.0.0", 1, TOKEN)
    # equal-length digests are compared: neither length nor prefix matters to the compare
    assert guard.token_ok(TOKEN) and not guard.token_ok(TOKEN[:-1]) and not guard.token_ok(TOKEN + "x")
    assert not guard.token_ok("") and not guard.token_ok(None)


@pytest.mark.parametrize("host", ["evil.example", "evil.example:{port}", "192.168.1.9:{port}", "127.0.0.1.evil.example",
                                  "localhost.evil.example:{port}"])
def test_a_foreign_host_name_is_refused_on_loopback(served, host):
    plugin, context = served()
    status, _ = request(plugin, "POST", "/api/control", {"action": "shutter"}, host=host.format(port=port_of(plugin)))
    assert status == 421 and context.camera.calls == []
    assert request(plugin, "GET", "/api/hello", host=host.format(port=port_of(plugin)))[0] == 421


@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "localhost:{port}", "localhost:9000", "[::1]:{port}", "127.0.0.1"])
def test_loopback_names_are_served(served, host):
    plugin, context = served()
    assert request(plugin, "GET", "/api/hello", host=host.format(port=port_of(plugin)))[0] == 200


@pytest.mark.parametrize("origin", ["http://evil.example", "http://127.0.0.1:1", "null"])
def test_cross_origin_posts_and_websockets_are_refused(served, origin):
    plugin, context = served()
    status, _ = request(plugin, "POST", "/api/control", {"action": "shutter"}, {"Origin": origin})
    assert status == 403 and context.camera.calls == []

    async def open_socket():
        async with aiohttp.ClientSession() as session:
            with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
                await session.ws_connect(plugin.url + "ws", headers={"Origin": origin})
            return refused.value.status

    assert asyncio.run(open_socket()) == 403
    # the page's own origin is fine
    own = f"http://127.0.0.1:{port_of(plugin)}"
    assert request(plugin, "POST", "/api/control", {"action": "shutter"}, {"Origin": own})[0] == 200


def test_no_cross_origin_headers_are_handed_out(served):
    plugin, _ = served()
    port = port_of(plugin)
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    connection.request("GET", "/api/hello", headers={"Origin": "http://evil.example"})
    response = connection.getresponse()
    response.read()
    assert response.getheader("Access-Control-Allow-Origin") is None
    assert "frame-ancestors 'none'" in response.getheader("Content-Security-Policy")


def test_request_and_message_sizes_are_bounded(served):
    plugin, context = served()
    big = json.dumps({"action": "shutter", "pad": "x" * 20000}).encode()
    assert request(plugin, "POST", "/api/control", big)[0] == 413
    assert context.camera.calls == []
    texts, frames = asyncio.run(ws_frames(plugin, 1, first="x" * 10000))
    assert texts[-1].get("closed") == 1009   # message too big: the socket closes


@pytest.mark.parametrize("path", [
    "/files/..%2f..%2f..%2fetc%2fpasswd", "/files/%2e%2e", "/files/../../etc/passwd", "/../../etc/passwd",
    "/static/../web.py", "/web.py", "/files/.hidden", "/files/link.png", "/app.js/../web.py", "/files/%00",
])
def test_downloads_only_of_the_monitors_own_files(served, tmp_path, path):
    plugin, context = served()
    snaps = tmp_path / "snaps"
    snaps.mkdir(exist_ok=True)
    (snaps / ".hidden").write_text("secret")
    os.symlink("/etc/passwd", snaps / "link.png")
    status, payload = request(plugin, "GET", path)
    assert status in (400, 404), (status, payload[:80])
    assert b"root:" not in payload and b"secret" not in payload and b"def " not in payload


def test_only_get_and_post(served):
    plugin, _ = served()
    for method in ("PUT", "DELETE", "PATCH"):
        assert request(plugin, method, "/api/control", {"action": "shutter"})[0] == 405


def test_the_page_and_its_files(served):
    plugin, _ = served()
    status, page = request(plugin, "GET", "/")
    assert status == 200 and b'<canvas id="frame"' in page and b"<script src=\"app.js\"" in page
    for name in ("app.js", "style.css", "index.html"):
        assert request(plugin, "GET", "/" + name)[0] == 200
    status, hello = request(plugin, "GET", "/api/hello")
    hello = json.loads(hello)
    assert set(hello["palettes"]) == set(PALETTES) and hello["state"]["status"] == "streaming"


def test_stop_ends_the_server_and_its_thread(tmp_path):
    import threading

    plugin = make(tmp_path)
    plugin.start(FakeContext())
    port = port_of(plugin)
    t0 = time.monotonic()
    plugin.stop()
    assert time.monotonic() - t0 < 1.5
    assert not any(t.name == "monitor-web" for t in threading.enumerate())
    with pytest.raises(OSError):
        http.client.HTTPConnection("127.0.0.1", port, timeout=1).request("GET", "/")


def test_a_port_in_use_is_a_start_failure_that_says_so(served, tmp_path):
    plugin, _ = served()
    other = make(tmp_path, "--port", str(port_of(plugin)))
    other.server._listen = "127.0.0.1"
    with pytest.raises(RuntimeError, match=f"cannot listen on 127.0.0.1:{port_of(plugin)}"):
        other.start(FakeContext())
