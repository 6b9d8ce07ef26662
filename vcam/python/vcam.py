"""ctypes binding of the virtual camera (libvcam.so) for pytest.

The library is found through the environment variable VCAM_LIBRARY, or else
at <repository>/build-vcam/libvcam.so (the standalone build directory).  The
Python process must run with LD_PRELOAD=libumockdev-preload.so.0, and the
testbed must be started before anything in the process calls libusb_init().

    import vcam
    with vcam.Testbed() as tb:
        cam = tb.add(vcam.PROFILE_THERMAL)
        ...                      # exercise the code under test
        log = tb.wire_log()      # what it sent
"""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from pathlib import Path

# Profiles (enum vcam_profile).
PROFILE_THERMAL = 0
PROFILE_THERMAL_BULK = 1
PROFILE_MJPEG = 2
PROFILE_UVC11 = 3
PROFILE_UVC15 = 4
PROFILE_FRAME_BASED = 5
PROFILE_CONTINUOUS = 6
PROFILE_STILL = 7
PROFILE_XU_PINS = 8
PROFILE_MULTI_STREAM = 9
PROFILE_NO_PRODUCT = 10
PROFILE_199E_8101 = 11
PROFILE_199E_8202 = 12
PROFILE_NON_VIDEO = 13
PROFILE_NO_STATUS_EP = 14

PACING_REALTIME = 0
PACING_FAST = 1
PACING_MICROFRAME = 2

# Scenes (enum vcam_scene_kind).
SCENE_SPOT, SCENE_ROOM, SCENE_RECORDING = 0, 1, 2
# Frames a shutter command (flat-field correction) freezes the picture for.
FLAT_FIELD_FRAMES = 12

BLOCK_SHORT, BLOCK_STANDARD, BLOCK_LONG = 0, 1, 2

WIRE_CONTROL, WIRE_I2C = 0, 1
WIRE_OK, WIRE_STALL, WIRE_TIMEOUT, WIRE_ERROR, WIRE_NO_DEVICE, WIRE_CANCELLED = range(6)

FAULT_STALL, FAULT_TIMEOUT, FAULT_IO_ERROR, FAULT_UNPLUG = range(4)
# Fields of the probe/commit block (their byte offsets) for fault_probe_field.
PROBE_FRAME_INTERVAL, PROBE_MAX_VIDEO_FRAME_SIZE = 4, 18
PROBE_MAX_PAYLOAD_TRANSFER_SIZE, PROBE_CLOCK_FREQUENCY = 22, 26
FAULT_REPLUG = 4  # drops off the bus and comes back on a new address
(FAULT_PACKET_ERROR, FAULT_UVC_ERROR_BIT, FAULT_SHORT_PAYLOAD, FAULT_EMPTY_PAYLOAD,
 FAULT_MISSING_EOF, FAULT_FRAME_SIZE, FAULT_UNPLUG_MID_FRAME) = range(7)
(FAULT_FID_CONSTANT, FAULT_HEADER_LENGTH, FAULT_DUPLICATE_PAYLOAD, FAULT_ZERO_LENGTH_PACKETS,
 FAULT_RANDOM_ERROR_BIT, FAULT_ENDPOINT_STALL) = range(7, 13)
FAULT_BABBLE, FAULT_SILENT = 13, 14
# Host operations a fault can meet (fault_host_op).
HOST_CLAIM_INTERFACE, HOST_SET_INTERFACE, HOST_CLEAR_HALT, HOST_DISCARD_URB = range(4)
PAYLOAD_LAST = 0xFFFFFFFF  # fault_stream(payload=...): the frame's last payload


class VcamError(RuntimeError):
    """A vcam call failed; .code is the negative vcam_error value."""

    def __init__(self, code: int, message: str):
        super().__init__(f"vcam error {code}: {message}")
        self.code = code


class DeviceOptions(ctypes.Structure):
    _fields_ = [("vendor_id", ctypes.c_uint16), ("product_id", ctypes.c_uint16),
                ("manufacturer", ctypes.c_char_p), ("product", ctypes.c_char_p),
                ("serial", ctypes.c_char_p)]


class DeviceInfo(ctypes.Structure):
    _fields_ = [("bus_number", ctypes.c_uint8), ("device_address", ctypes.c_uint8),
                ("vendor_id", ctypes.c_uint16), ("product_id", ctypes.c_uint16),
                ("unplugged", ctypes.c_int), ("devnode", ctypes.c_char * 64),
                ("syspath", ctypes.c_char * 128)]


class StreamState(ctypes.Structure):
    _fields_ = [("streaming", ctypes.c_int), ("alt_setting", ctypes.c_int), ("committed", ctypes.c_int),
                ("format_index", ctypes.c_uint8), ("frame_index", ctypes.c_uint8),
                ("frame_interval", ctypes.c_uint32), ("frame_size", ctypes.c_uint32),
                ("payload_size", ctypes.c_uint32), ("frames_sent", ctypes.c_uint64),
                ("last_sequence", ctypes.c_uint32), ("temperature_mode", ctypes.c_int),
                ("still_pending", ctypes.c_int)]


class SceneParams(ctypes.Structure):
    _fields_ = [("background_raw", ctypes.c_uint16), ("spot_raw", ctypes.c_uint16),
                ("spot_radius", ctypes.c_uint16), ("period_frames", ctypes.c_uint16)]


class FrameTruth(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint32), ("temperature_mode", ctypes.c_int),
                ("width", ctypes.c_uint16), ("height", ctypes.c_uint16),
                ("spot_x", ctypes.c_uint16), ("spot_y", ctypes.c_uint16),
                ("spot_raw", ctypes.c_uint16), ("background_raw", ctypes.c_uint16),
                ("spot_radius", ctypes.c_uint16), ("time_ns", ctypes.c_uint64),
                ("scene_frame", ctypes.c_uint32), ("frozen", ctypes.c_int)]


class Command(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("cmd_id", ctypes.c_uint16), ("block", ctypes.c_uint8 * 16),
                ("addr", ctypes.c_uint32), ("data_len", ctypes.c_uint32), ("is_read", ctypes.c_int),
                ("payload_len", ctypes.c_uint32), ("payload", ctypes.c_uint8 * 256),
                ("status", ctypes.c_uint8), ("time_ns", ctypes.c_uint64)]


class WireEntry(ctypes.Structure):
    _fields_ = [("index", ctypes.c_uint64), ("time_ns", ctypes.c_uint64), ("kind", ctypes.c_int),
                ("device", ctypes.c_int), ("setup", ctypes.c_uint8 * 8), ("i2c_addr", ctypes.c_uint16),
                ("i2c_flags", ctypes.c_uint16), ("result", ctypes.c_int), ("length", ctypes.c_uint32)]


@dataclass
class Wire:
    """One wire log record: the entry fields plus the data bytes."""
    index: int
    time_ns: int
    kind: int
    device: int
    setup: bytes
    i2c_addr: int
    i2c_flags: int
    result: int
    data: bytes


COMMAND_HANDLER = ctypes.CFUNCTYPE(ctypes.c_uint8, ctypes.c_void_p, ctypes.POINTER(Command),
                                   ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t,
                                   ctypes.POINTER(ctypes.c_size_t))


def library_path() -> Path:
    env = os.environ.get("VCAM_LIBRARY")
    if env:
        return Path(env)
    beside = Path(__file__).resolve().with_name("libvcam.so")  # an installed package
    if beside.exists():
        return beside
    return Path(__file__).resolve().parents[2] / "build-vcam" / "libvcam.so"


def preload_active() -> bool:
    return "libumockdev-preload" in os.environ.get("LD_PRELOAD", "")


_lib = None


def lib() -> ctypes.CDLL:
    """The loaded libvcam.so with its prototypes declared."""
    global _lib
    if _lib is not None:
        return _lib
    if not preload_active():
        raise VcamError(-4, "run Python with LD_PRELOAD=libumockdev-preload.so.0")
    L = ctypes.CDLL(str(library_path()))
    i, u8p, sz = ctypes.c_int, ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t
    protos = {
        "vcam_last_error": (ctypes.c_char_p, []),
        "vcam_testbed_start": (i, []),
        "vcam_testbed_stop": (None, []),
        "vcam_testbed_active": (i, []),
        "vcam_start_thermal": (i, []),
        "vcam_add_device": (i, [i, ctypes.POINTER(DeviceOptions)]),
        "vcam_add_devices": (i, [i, i]),
        "vcam_add_raw_device": (i, [u8p, sz, u8p, sz, ctypes.POINTER(ctypes.c_char_p), sz, ctypes.c_uint]),
        "vcam_device_count": (i, []),
        "vcam_get_device_info": (i, [i, ctypes.POINTER(DeviceInfo)]),
        "vcam_unplug": (i, [i]),
        "vcam_replug": (i, [i, ctypes.c_uint]),
        "vcam_wait_plugged": (i, [i, ctypes.c_uint]),
        "vcam_set_replug_delay": (i, [i, ctypes.c_uint]),
        "vcam_hang": (i, [i]),
        "vcam_fault_reset_on_command": (i, [i, ctypes.c_uint16, i]),
        "vcam_set_pacing": (i, [i, i]),
        "vcam_get_stream_state": (i, [i, ctypes.POINTER(StreamState)]),
        "vcam_status_push": (i, [i, u8p, sz]),
        "vcam_scene_set": (i, [i, ctypes.POINTER(SceneParams)]),
        "vcam_scene_truth": (i, [i, ctypes.c_uint32, ctypes.POINTER(FrameTruth)]),
        "vcam_scene_render": (i, [i, ctypes.c_uint32, i, u8p, sz]),
        "vcam_scene_select": (i, [i, i]),
        "vcam_scene_play": (i, [i, ctypes.POINTER(ctypes.c_uint16), sz, ctypes.c_uint16, ctypes.c_uint16,
                                ctypes.POINTER(ctypes.c_uint64)]),
        "vcam_temperature_mode": (i, [i]),
        "vcam_command_register": (i, [i, ctypes.c_uint16, i, COMMAND_HANDLER, ctypes.c_void_p]),
        "vcam_command_count": (i, [i]),
        "vcam_command_get": (i, [i, i, ctypes.POINTER(Command)]),
        "vcam_reg_read": (i, [i, ctypes.c_uint16, u8p, sz]),
        "vcam_reg_write": (i, [i, ctypes.c_uint16, u8p, sz]),
        "vcam_data_read": (i, [i, ctypes.c_uint16, u8p, sz]),
        "vcam_data_write": (i, [i, ctypes.c_uint16, u8p, sz]),
        "vcam_set_device_status": (i, [i, ctypes.c_uint8]),
        "vcam_i2c_attach": (i, [i]),
        "vcam_wire_count": (i, []),
        "vcam_wire_get": (i, [i, ctypes.POINTER(WireEntry), u8p, sz]),
        "vcam_wire_clear": (None, []),
        "vcam_log_limit": (None, [sz]),
        "vcam_wire_format": (i, [ctypes.c_char_p, sz]),
        "vcam_fault_control": (i, [i, i, i, i, i, i, i, i]),
        "vcam_fault_status_sequence": (i, [i, u8p, sz, i]),
        "vcam_fault_stream": (i, [i, i, ctypes.c_uint32, ctypes.c_uint, ctypes.c_uint, ctypes.c_int32]),
        "vcam_fault_claim_busy": (i, [i, i, i]),
        "vcam_fault_open_denied": (i, [i, i]),
        "vcam_fault_clear": (i, [i]),
        "vcam_fault_control_short": (i, [i, i, i, i, i, ctypes.c_uint, i, i]),
        "vcam_fault_control_slow": (i, [i, i, i, i, i, ctypes.c_uint, i, i]),
        "vcam_fault_probe_field": (i, [i, i, ctypes.c_uint32]),
        "vcam_fault_status_stall": (i, [i, i]),
        "vcam_fault_host_op": (i, [i, i, i, i, i, i]),
        "vcam_fault_halt_survives_alt_setting": (i, [i, i]),
        "vcam_fault_unknown_command_stalls": (i, [i, i]),
        "vcam_suspend": (i, [i]),
        "vcam_resume": (i, [i, i]),
        "vcam_fault_status_flood": (i, [i, u8p, sz, i]),
        "vcam_status_urb_count": (i, [i]),
        "vcam_status_halt_clears": (i, [i]),
        "vcam_libusb_leak_warnings": (i, []),
        "vcam_libusb_last_warning": (i, [ctypes.c_char_p, sz]),
        "vcam_hw_install": (i, [i, ctypes.c_uint8, ctypes.c_uint8]),
        "vcam_hw_property": (i, [i, ctypes.c_uint16, ctypes.c_uint16, ctypes.POINTER(ctypes.c_uint16)]),
        "vcam_hw_set_property": (i, [i, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint16]),
        "vcam_hw_flash_read": (i, [i, ctypes.c_uint32, u8p, sz]),
        "vcam_hw_flash_fill": (i, [i, ctypes.c_uint32, u8p, sz]),
        "vcam_hw_fault_command": (i, [i, ctypes.c_uint16, i, i, ctypes.c_uint8]),
    }
    for name, (res, args) in protos.items():
        fn = getattr(L, name)
        fn.restype = res
        fn.argtypes = args
    _lib = L
    return L


def _check(result: int) -> int:
    if result < 0:
        raise VcamError(result, lib().vcam_last_error().decode(errors="replace"))
    return result


def _bytes_arg(data: bytes):
    buf = (ctypes.c_uint8 * max(1, len(data))).from_buffer_copy(data or b"\0")
    return buf, len(data)


class Testbed:
    """One testbed; use as a context manager.  Exit every libusb context
    before leaving it."""

    def __init__(self):
        self._handlers = []  # keeps ctypes callbacks alive

    def __enter__(self) -> "Testbed":
        _check(lib().vcam_testbed_start())
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def stop(self) -> None:
        lib().vcam_testbed_stop()
        self._handlers.clear()

    # -- devices ---------------------------------------------------------
    def add(self, profile: int = PROFILE_THERMAL, vendor_id: int = 0, product_id: int = 0,
            manufacturer: str | bytes | None = None, product: str | bytes | None = None,
            serial: str | bytes | None = None) -> int:
        # Strings may be given as bytes to plug in a device whose descriptors
        # are not valid UTF-8.
        enc = lambda s: s if s is None or isinstance(s, bytes) else s.encode()
        opts = DeviceOptions(vendor_id, product_id, enc(manufacturer), enc(product), enc(serial))
        return _check(lib().vcam_add_device(profile, ctypes.byref(opts)))

    def add_many(self, profile: int, count: int) -> int:
        """Plugs in count devices of one profile; returns the first one's id."""
        return _check(lib().vcam_add_devices(profile, count))

    def add_raw(self, device_descriptor: bytes, config_descriptor: bytes, strings=(), speed_mbps: int = 480) -> int:
        d, dn = _bytes_arg(device_descriptor)
        c, cn = _bytes_arg(config_descriptor)
        arr = (ctypes.c_char_p * max(1, len(strings)))(*[None if s is None else s.encode() for s in strings])
        return _check(lib().vcam_add_raw_device(d, dn, c, cn, arr, len(strings), speed_mbps))

    def info(self, dev: int) -> DeviceInfo:
        out = DeviceInfo()
        _check(lib().vcam_get_device_info(dev, ctypes.byref(out)))
        return out

    def unplug(self, dev: int) -> None:
        _check(lib().vcam_unplug(dev))

    def replug(self, dev: int, delay_ms: int = 0) -> None:
        """Unplugs the device and plugs it back on a new address after delay_ms."""
        _check(lib().vcam_replug(dev, delay_ms))

    def wait_plugged(self, dev: int, timeout_ms: int = 5000) -> None:
        """Waits until the device is back on the bus; VcamError when it is not."""
        _check(lib().vcam_wait_plugged(dev, timeout_ms))

    def set_replug_delay(self, dev: int, delay_ms: int) -> None:
        """How long the device stays off the bus when it drops off by itself."""
        _check(lib().vcam_set_replug_delay(dev, delay_ms))

    def hang(self, dev: int) -> None:
        """Hangs the device's firmware: no more frames (no halt either) and
        every command stays busy, until it is power-cycled (replug)."""
        _check(lib().vcam_hang(dev))

    # -- streaming and scene ---------------------------------------------
    def set_pacing(self, dev: int, pacing: int) -> None:
        _check(lib().vcam_set_pacing(dev, pacing))

    def stream_state(self, dev: int) -> StreamState:
        out = StreamState()
        _check(lib().vcam_get_stream_state(dev, ctypes.byref(out)))
        return out

    def status_push(self, dev: int, packet: bytes) -> None:
        buf, n = _bytes_arg(packet)
        _check(lib().vcam_status_push(dev, buf, n))

    def set_scene(self, dev: int, background_raw=18762, spot_raw=21322, spot_radius=12, period_frames=250) -> None:
        p = SceneParams(background_raw, spot_raw, spot_radius, period_frames)
        _check(lib().vcam_scene_set(dev, ctypes.byref(p)))

    def truth(self, dev: int, sequence: int = 0) -> FrameTruth:
        out = FrameTruth()
        _check(lib().vcam_scene_truth(dev, sequence, ctypes.byref(out)))
        return out

    def render(self, dev: int, sequence: int, temperature_mode: bool, size: int) -> bytes:
        buf = (ctypes.c_uint8 * size)()
        _check(lib().vcam_scene_render(dev, sequence, int(temperature_mode), buf, size))
        return bytes(buf)

    def select_scene(self, dev: int, kind: int) -> None:
        """SCENE_SPOT (the default) or SCENE_ROOM, from the next frame."""
        _check(lib().vcam_scene_select(dev, kind))

    def play_recording(self, dev: int, frames, count: int, width: int, height: int, times_ns=None) -> None:
        """Plays recorded raw temperatures as the scene: frames is any buffer
        of count x height x width native uint16 values (a C-ordered NumPy
        array, bytes); times_ns the capture times in nanoseconds (or None)."""
        data = memoryview(frames).cast("B")
        if data.nbytes != count * width * height * 2:
            raise VcamError(-1, f"{data.nbytes} bytes are not {count} frames of {width}x{height} uint16 values")
        pixels = (ctypes.c_uint16 * (data.nbytes // 2)).from_buffer_copy(data)
        times = None
        if times_ns is not None:
            times_list = [int(t) for t in times_ns]
            if len(times_list) != count:
                raise VcamError(-1, f"{len(times_list)} capture times for {count} frames")
            times = (ctypes.c_uint64 * count)(*times_list)
        _check(lib().vcam_scene_play(dev, pixels, count, width, height, times))

    def temperature_mode(self, dev: int) -> bool:
        return bool(_check(lib().vcam_temperature_mode(dev)))

    # -- command window ----------------------------------------------------
    def commands(self, dev: int) -> list[Command]:
        out = []
        for k in range(_check(lib().vcam_command_count(dev))):
            c = Command()
            _check(lib().vcam_command_get(dev, k, ctypes.byref(c)))
            out.append(c)
        return out

    def register_command(self, dev: int, cmd_id: int, kind: int, fn) -> None:
        """fn(command) -> (status, reply_bytes); runs on the model's thread."""
        def trampoline(_user, cmd, reply, cap, reply_len):
            status, data = fn(cmd.contents)
            data = bytes(data)[:cap]
            ctypes.memmove(reply, data, len(data))
            reply_len[0] = len(data)
            return status
        cb = COMMAND_HANDLER(trampoline)
        self._handlers.append(cb)
        _check(lib().vcam_command_register(dev, cmd_id, kind, cb, None))

    def reg_read(self, dev: int, reg: int, n: int) -> bytes:
        buf = (ctypes.c_uint8 * n)()
        _check(lib().vcam_reg_read(dev, reg, buf, n))
        return bytes(buf)

    def reg_write(self, dev: int, reg: int, data: bytes) -> None:
        buf, n = _bytes_arg(data)
        _check(lib().vcam_reg_write(dev, reg, buf, n))

    def data_read(self, dev: int, addr: int, n: int) -> bytes:
        buf = (ctypes.c_uint8 * n)()
        _check(lib().vcam_data_read(dev, addr, buf, n))
        return bytes(buf)

    def data_write(self, dev: int, addr: int, data: bytes) -> None:
        buf, n = _bytes_arg(data)
        _check(lib().vcam_data_write(dev, addr, buf, n))

    def set_device_status(self, dev: int, status: int) -> None:
        _check(lib().vcam_set_device_status(dev, status))

    # -- wire log --------------------------------------------------------
    def wire_log(self) -> list[Wire]:
        out = []
        for k in range(lib().vcam_wire_count()):
            e = WireEntry()
            buf = (ctypes.c_uint8 * 65536)()
            n = _check(lib().vcam_wire_get(k, ctypes.byref(e), buf, len(buf)))
            out.append(Wire(e.index, e.time_ns, e.kind, e.device, bytes(e.setup), e.i2c_addr, e.i2c_flags,
                            e.result, bytes(buf[:n])))
        return out

    def wire_clear(self) -> None:
        lib().vcam_wire_clear()

    def log_limit(self, records: int) -> None:
        """Keeps only the newest `records` entries of the wire and command logs (0: all)."""
        lib().vcam_log_limit(records)

    def wire_text(self) -> str:
        n = _check(lib().vcam_wire_format(None, 0))
        buf = ctypes.create_string_buffer(n + 1)
        _check(lib().vcam_wire_format(buf, n + 1))
        return buf.value.decode()

    # -- faults ----------------------------------------------------------
    def fault_control(self, dev: int, fault: int, request_type=-1, request=-1, value=-1, index=-1,
                      skip: int = 0, count: int = -1) -> None:
        _check(lib().vcam_fault_control(dev, request_type, request, value, index, fault, skip, count))

    def fault_status_sequence(self, dev: int, statuses: bytes, repeat_last: bool = False) -> None:
        buf, n = _bytes_arg(statuses)
        _check(lib().vcam_fault_status_sequence(dev, buf, n, int(repeat_last)))

    def fault_stream(self, dev: int, fault: int, frame: int = 0, count: int = 1, payload: int = 0,
                     param: int = 0) -> None:
        _check(lib().vcam_fault_stream(dev, fault, frame, count, payload, param))

    def fault_claim_busy(self, dev: int, interface: int = -1, on: bool = True) -> None:
        _check(lib().vcam_fault_claim_busy(dev, interface, int(on)))

    def fault_open_denied(self, dev: int, on: bool = True) -> None:
        _check(lib().vcam_fault_open_denied(dev, int(on)))

    def fault_control_short(self, dev: int, max_bytes: int, request_type=-1, request=-1, value=-1,
                            index=-1, skip: int = 0, count: int = -1) -> None:
        _check(lib().vcam_fault_control_short(dev, request_type, request, value, index, max_bytes,
                                              skip, count))

    def fault_control_slow(self, dev: int, delay_ms: int, request_type=-1, request=-1, value=-1,
                           index=-1, skip: int = 0, count: int = -1) -> None:
        _check(lib().vcam_fault_control_slow(dev, request_type, request, value, index, delay_ms,
                                             skip, count))

    def fault_probe_field(self, dev: int, field: int, value: int) -> None:
        _check(lib().vcam_fault_probe_field(dev, field, value))

    def fault_status_stall(self, dev: int, on: int = 1) -> None:
        """1: halted until the host clears it; 2: stalls even after a clear; 0: off."""
        _check(lib().vcam_fault_status_stall(dev, int(on)))

    def fault_status_flood(self, dev: int, packet: bytes = b"", count: int = -1) -> None:
        if count == 0:
            _check(lib().vcam_fault_status_flood(dev, None, 0, 0))
            return
        buf, n = _bytes_arg(packet)
        _check(lib().vcam_fault_status_flood(dev, buf, n, count))

    def status_urb_count(self, dev: int) -> int:
        return _check(lib().vcam_status_urb_count(dev))

    def status_halt_clears(self, dev: int) -> int:
        return _check(lib().vcam_status_halt_clears(dev))
    def fault_reset_on_command(self, dev: int, cmd_id: int, skip: int = 0) -> None:
        """Execution skip + 1 of the command resets the device (off the bus and back)."""
        _check(lib().vcam_fault_reset_on_command(dev, cmd_id, skip))

    def fault_host_op(self, dev: int, op: int, fault: int, target: int = -1, skip: int = 0,
                      count: int = -1) -> None:
        """A host operation (HOST_*) on `target` (interface or endpoint, -1 any) meets `fault`."""
        _check(lib().vcam_fault_host_op(dev, op, target, fault, skip, count))

    def fault_halt_survives_alt_setting(self, dev: int, on: bool = True) -> None:
        _check(lib().vcam_fault_halt_survives_alt_setting(dev, int(on)))

    def fault_unknown_command_stalls(self, dev: int, on: bool = True) -> None:
        _check(lib().vcam_fault_unknown_command_stalls(dev, int(on)))

    def suspend(self, dev: int) -> None:
        _check(lib().vcam_suspend(dev))

    def resume(self, dev: int, lost_power: bool = False) -> None:
        _check(lib().vcam_resume(dev, int(lost_power)))

    def fault_clear(self, dev: int) -> None:
        _check(lib().vcam_fault_clear(dev))

    # -- the hardware behind the command set (vcam_hw.h) -------------------
    def hw_install(self, dev: int, main_id: int = 0x5A, sub_id: int = 0x01) -> None:
        """Flash, properties, shutter, identification and the camera's own
        temperature measurement behind the command set."""
        _check(lib().vcam_hw_install(dev, main_id, sub_id))

    def hw_property(self, dev: int, group: int, prop: int) -> int:
        """A stored property; group is the set command's id (0xc514 TPD, ...)."""
        value = ctypes.c_uint16()
        _check(lib().vcam_hw_property(dev, group, prop, ctypes.byref(value)))
        return value.value

    def hw_set_property(self, dev: int, group: int, prop: int, value: int) -> None:
        _check(lib().vcam_hw_set_property(dev, group, prop, value))

    def hw_flash_read(self, dev: int, addr: int, n: int) -> bytes:
        buf = (ctypes.c_uint8 * max(1, n))()
        _check(lib().vcam_hw_flash_read(dev, addr, buf, n))
        return bytes(buf[:n])

    def hw_flash_fill(self, dev: int, addr: int, data: bytes) -> None:
        buf, n = _bytes_arg(data)
        _check(lib().vcam_hw_flash_fill(dev, addr, buf, n))

    def hw_fault_command(self, dev: int, cmd_id: int, status: int = 0x06, skip: int = 0, count: int = -1) -> None:
        """Executions skip+1 .. of the command end with error status `status`."""
        _check(lib().vcam_hw_fault_command(dev, cmd_id, skip, count, status))

    # -- libusb reference leaks ------------------------------------------
    @staticmethod
    def leak_warnings() -> int:
        return lib().vcam_libusb_leak_warnings()
