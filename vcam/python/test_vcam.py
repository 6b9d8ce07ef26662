"""The virtual camera driven from Python: the real libusb through ctypes, the
I2C node through the i2c-dev ioctl, and the model's own state."""

import ctypes
import fcntl
import os
import sys

import pytest

import vcam

I2C_RDWR = 0x0707
I2C_M_RD = 0x0001
LIBUSB_ERROR_NO_DEVICE = -4
Y16_PREVIEW_START = bytes([0x0A, 0x01, 0, 0, 0, 0, 0, 0])


class DeviceDescriptor(ctypes.Structure):
    _fields_ = [("bLength", ctypes.c_uint8), ("bDescriptorType", ctypes.c_uint8), ("bcdUSB", ctypes.c_uint16),
                ("bDeviceClass", ctypes.c_uint8), ("bDeviceSubClass", ctypes.c_uint8),
                ("bDeviceProtocol", ctypes.c_uint8), ("bMaxPacketSize0", ctypes.c_uint8),
                ("idVendor", ctypes.c_uint16), ("idProduct", ctypes.c_uint16), ("bcdDevice", ctypes.c_uint16),
                ("iManufacturer", ctypes.c_uint8), ("iProduct", ctypes.c_uint8),
                ("iSerialNumber", ctypes.c_uint8), ("bNumConfigurations", ctypes.c_uint8)]


class Usb:
    """Just enough of libusb-1.0 for these tests."""

    def __init__(self):
        self.L = ctypes.CDLL("libusb-1.0.so.0")
        self.L.libusb_control_transfer.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint8,
                                                   ctypes.c_uint16, ctypes.c_uint16, ctypes.c_void_p,
                                                   ctypes.c_uint16, ctypes.c_uint]
        self.L.libusb_get_device_list.restype = ctypes.c_ssize_t
        for name in ("libusb_get_device_list", "libusb_free_device_list", "libusb_get_device_descriptor",
                     "libusb_open", "libusb_close", "libusb_exit", "libusb_get_string_descriptor_ascii"):
            getattr(self.L, name).argtypes = None
        self.ctx = ctypes.c_void_p()
        assert self.L.libusb_init(ctypes.byref(self.ctx)) == 0
        self.handles = []

    def devices(self):
        lst = ctypes.POINTER(ctypes.c_void_p)()
        n = self.L.libusb_get_device_list(self.ctx, ctypes.byref(lst))
        out = []
        for k in range(n):
            d = DeviceDescriptor()
            self.L.libusb_get_device_descriptor(ctypes.c_void_p(lst[k]), ctypes.byref(d))
            out.append((lst[k], d))
        return lst, out

    def open(self, vid, pid):
        lst, devs = self.devices()
        handle = ctypes.c_void_p()
        try:
            for dev, d in devs:
                if (d.idVendor, d.idProduct) == (vid, pid):
                    assert self.L.libusb_open(ctypes.c_void_p(dev), ctypes.byref(handle)) == 0
                    self.handles.append(handle)
                    return handle, d
        finally:
            self.L.libusb_free_device_list(lst, 1)
        raise AssertionError(f"{vid:04x}:{pid:04x} not found")

    def control(self, h, rt, req, value, index, data_or_len, timeout=1000):
        if isinstance(data_or_len, int):
            buf = (ctypes.c_uint8 * max(1, data_or_len))()
            n = self.L.libusb_control_transfer(h, rt, req, value, index, buf, data_or_len, timeout)
            return n, bytes(buf[:max(n, 0)])
        buf = (ctypes.c_uint8 * max(1, len(data_or_len))).from_buffer_copy(data_or_len or b"\0")
        return self.L.libusb_control_transfer(h, rt, req, value, index, buf, len(data_or_len), timeout), b""

    def string(self, h, index):
        buf = ctypes.create_string_buffer(128)
        n = self.L.libusb_get_string_descriptor_ascii(h, ctypes.c_uint8(index), buf, 128)
        return buf.raw[:n].decode() if n > 0 else None

    def close(self):
        for h in self.handles:
            self.L.libusb_close(h)
        self.L.libusb_exit(self.ctx)


@pytest.fixture
def testbed():
    tb = vcam.Testbed()
    with tb:
        yield tb


@pytest.fixture
def usb(testbed):
    u = Usb()
    yield u
    u.close()  # every libusb context ends before the testbed does


def test_thermal_camera_strings_and_y16_command_in_the_wire_log(testbed):
    cam = testbed.add(vcam.PROFILE_THERMAL)
    usb = Usb()
    try:
        h, d = usb.open(0x0BDA, 0x5840)
        assert usb.string(h, d.iProduct) == "Vorla Thermal Camera"
        testbed.wire_clear()
        n, _ = usb.control(h, 0x41, 0x45, 0x78, 0x1D00, Y16_PREVIEW_START)
        assert n == 8
        n, status = usb.control(h, 0xC1, 0x44, 0x78, 0x0200, 1)
        assert (n, status) == (1, b"\x00")
    finally:
        usb.close()
    assert testbed.temperature_mode(cam)
    log = testbed.wire_log()
    assert [(w.setup, w.data, w.result) for w in log] == [
        (bytes([0x41, 0x45, 0x78, 0, 0x00, 0x1D, 8, 0]), Y16_PREVIEW_START, vcam.WIRE_OK),
        (bytes([0xC1, 0x44, 0x78, 0, 0x00, 0x02, 1, 0]), b"\x00", vcam.WIRE_OK),
    ]
    (cmd,) = testbed.commands(cam)
    assert (cmd.kind, cmd.cmd_id, bytes(cmd.block[:8])) == (vcam.BLOCK_STANDARD, 0x010A, Y16_PREVIEW_START)
    assert testbed.leak_warnings() == 0


@pytest.mark.parametrize("statuses,repeat,expected", [
    (b"\x01\x01\x02\x00", False, [1, 1, 2, 0, 0]),
    (b"\x06", False, [6, 0, 0]),
    (b"\x01", True, [1, 1, 1]),
])
def test_status_sequences_seen_over_usb(testbed, usb, statuses, repeat, expected):
    testbed.add(vcam.PROFILE_THERMAL)
    h, _ = usb.open(0x0BDA, 0x5840)
    testbed.fault_status_sequence(0, statuses, repeat)
    assert usb.control(h, 0x41, 0x45, 0x78, 0x1D00, Y16_PREVIEW_START)[0] == 8
    polls = [usb.control(h, 0xC1, 0x44, 0x78, 0x0200, 1)[1][0] for _ in expected]
    assert polls == expected


def test_i2c_node_reaches_the_command_window(testbed):
    cam = testbed.add(vcam.PROFILE_THERMAL)

    class Msg(ctypes.Structure):
        _fields_ = [("addr", ctypes.c_uint16), ("flags", ctypes.c_uint16), ("len", ctypes.c_uint16),
                    ("buf", ctypes.POINTER(ctypes.c_uint8))]

    class RdWr(ctypes.Structure):
        _fields_ = [("msgs", ctypes.POINTER(Msg)), ("nmsgs", ctypes.c_uint32)]

    def rdwr(fd, *messages):
        msgs = (Msg * len(messages))(*messages)
        return fcntl.ioctl(fd, I2C_RDWR, RdWr(msgs, len(messages)))

    write = (ctypes.c_uint8 * 10)(0x1D, 0x00, *Y16_PREVIEW_START)
    reg = (ctypes.c_uint8 * 2)(0x02, 0x00)
    status = (ctypes.c_uint8 * 1)(0xFF)
    fd = os.open("/dev/i2c-1", os.O_RDWR)
    try:
        assert rdwr(fd, Msg(0x3C, 0, 10, write)) == 1
        assert rdwr(fd, Msg(0x3C, 0, 2, reg), Msg(0x3C, I2C_M_RD, 1, status)) == 2
        with pytest.raises(OSError):
            rdwr(fd, Msg(0x50, 0, 2, reg))
    finally:
        os.close(fd)
    assert status[0] == 0
    assert testbed.temperature_mode(cam)
    log = testbed.wire_log()
    assert [(w.kind, w.i2c_addr, w.i2c_flags, w.data) for w in log[:3]] == [
        (vcam.WIRE_I2C, 0x3C, 0, bytes(write)),
        (vcam.WIRE_I2C, 0x3C, 0, b"\x02\x00"),
        (vcam.WIRE_I2C, 0x3C, I2C_M_RD, b"\x00"),
    ]
    assert log[3].result == vcam.WIRE_ERROR


def test_command_handler_written_in_python_answers_a_read(testbed, usb):
    cam = testbed.add(vcam.PROFILE_THERMAL)
    seen = []

    def handler(cmd):
        seen.append(cmd.addr)
        return 0, b"SN-0001"

    testbed.register_command(cam, 0x8405, vcam.BLOCK_STANDARD, handler)
    h, _ = usb.open(0x0BDA, 0x5840)
    block = bytes([0x05, 0x84, 0x07, 0, 0, 0, 0, 7])  # get_device_info(7), 7 bytes
    assert usb.control(h, 0x41, 0x45, 0x78, 0x1D00, block)[0] == 8
    assert usb.control(h, 0xC1, 0x44, 0x78, 0x1D08, 7) == (7, b"SN-0001")
    assert seen == [0x07000000]


def test_unplug_fails_later_requests_with_no_device(testbed, usb):
    cam = testbed.add(vcam.PROFILE_THERMAL)
    h, _ = usb.open(0x0BDA, 0x5840)
    testbed.unplug(cam)
    assert usb.control(h, 0xC1, 0x44, 0x78, 0x0200, 1)[0] == LIBUSB_ERROR_NO_DEVICE
    assert testbed.info(cam).unplugged == 1
    with pytest.raises(vcam.VcamError) as err:
        testbed.unplug(cam)
    assert err.value.code == -3


def test_reset_on_a_command_brings_the_device_back_on_a_new_address(testbed, usb):
    cam = testbed.add(vcam.PROFILE_THERMAL)
    h, _ = usb.open(0x0BDA, 0x5840)
    address = testbed.info(cam).device_address
    testbed.set_replug_delay(cam, 0)
    testbed.fault_reset_on_command(cam, 0x010A)
    y16_start = bytes([0x0A, 0x01, 0, 0, 0, 0, 0, 0])
    assert usb.control(h, 0x41, 0x45, 0x78, 0x1D00, y16_start)[0] == 8  # acknowledged, then gone
    assert usb.control(h, 0xC1, 0x44, 0x78, 0x0200, 1)[0] == LIBUSB_ERROR_NO_DEVICE
    testbed.wait_plugged(cam)
    assert testbed.info(cam).device_address != address
    assert not testbed.temperature_mode(cam)  # powered up again
    again, _ = usb.open(0x0BDA, 0x5840)
    assert usb.control(again, 0xC1, 0x44, 0x78, 0x0200, 1) == (1, b"\x00")
    assert usb.control(h, 0xC1, 0x44, 0x78, 0x0200, 1)[0] == LIBUSB_ERROR_NO_DEVICE


def test_scene_ground_truth_matches_the_rendered_frame(testbed):
    cam = testbed.add(vcam.PROFILE_THERMAL)
    frame = testbed.render(cam, 40, True, 196608)
    assert int.from_bytes(frame[:4], "little") == 40
    rows = [frame[k:k + 512] for k in range(0, len(frame), 512)]
    temps = [[int.from_bytes(r[2 * x:2 * x + 2], "little") for x in range(256)] for r in rows[192:]]
    hottest = max((v, x, y) for y, row in enumerate(temps) for x, v in enumerate(row))
    assert hottest[0] == 21322
    assert min(min(row) for row in temps) == 18762
    image = testbed.render(cam, 40, False, 196608)
    assert image[98304:] == image[:98304]  # before y16 the lower half repeats the image


def test_stream_gallery_switches_from_python(testbed):
    """The misbehaving-stream switches and microframe pacing are reachable
    from Python; values outside them are refused."""
    dev = testbed.add(vcam.PROFILE_THERMAL)
    for fault in (vcam.FAULT_FID_CONSTANT, vcam.FAULT_HEADER_LENGTH, vcam.FAULT_DUPLICATE_PAYLOAD,
                  vcam.FAULT_ZERO_LENGTH_PACKETS, vcam.FAULT_RANDOM_ERROR_BIT, vcam.FAULT_ENDPOINT_STALL,
                  vcam.FAULT_BABBLE, vcam.FAULT_SILENT):
        testbed.fault_stream(dev, fault, 0, 0xFFFFFFFF, vcam.PAYLOAD_LAST, 1)
    with pytest.raises(vcam.VcamError) as refused:
        testbed.fault_stream(dev, vcam.FAULT_SILENT + 1)
    assert refused.value.code < 0
    testbed.set_pacing(dev, vcam.PACING_MICROFRAME)
    with pytest.raises(vcam.VcamError):
        testbed.set_pacing(dev, vcam.PACING_MICROFRAME + 1)
    testbed.fault_clear(dev)


# A script that never stops its testbed: a streaming camera, a libusb context
# left open, and then the script's own ending.
LEFT_RUNNING = """
import ctypes, sys
sys.path.insert(0, {path!r})
import vcam
tb = vcam.Testbed()
tb.__enter__()
cam = tb.add(vcam.PROFILE_THERMAL)
tb.set_pacing(cam, vcam.PACING_FAST)
usb = ctypes.CDLL("libusb-1.0.so.0")
ctx = ctypes.c_void_p()
assert usb.libusb_init(ctypes.byref(ctx)) == 0
getenv = ctypes.CDLL(None).getenv
getenv.restype = ctypes.c_char_p
print(getenv(b"UMOCKDEV_DIR").decode(), flush=True)
{ending}
"""


@pytest.mark.parametrize("ending, status", [
    ("pass", 0),                                     # falls off the end
    ("sys.exit(0)", 0),
    ("raise RuntimeError('the script failed')", 1),  # Python's own status for it
])
def test_a_script_leaving_its_testbed_running_exits_with_its_own_status(ending, status):
    import subprocess
    script = LEFT_RUNNING.format(path=os.path.dirname(os.path.abspath(vcam.__file__)), ending=ending)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == status, done.stderr
    assert "terminate called" not in done.stderr
    root = done.stdout.strip()
    assert root.startswith("/") and not os.path.exists(root), "the emulated /sys and /dev are removed"


def test_short_slow_and_fixed_probe_answers(testbed, usb):
    cam = testbed.add(vcam.PROFILE_UVC11)
    h, _ = usb.open(0x0BDA, 0x5840)
    testbed.fault_control_short(cam, 26, request_type=0xA1, request=0x81, value=0x0100, count=1)
    testbed.fault_probe_field(cam, vcam.PROBE_MAX_PAYLOAD_TRANSFER_SIZE, 0)
    n, data = usb.control(h, 0xA1, 0x81, 0x0100, 1, 34)
    assert n == 26 and data[22:26] == bytes(4)
    n, data = usb.control(h, 0xA1, 0x81, 0x0100, 1, 34)
    assert n == 34 and int.from_bytes(data[18:22], "little") == 256 * 384 * 2
    assert data[22:26] == bytes(4)
    testbed.fault_control_slow(cam, 3000, request_type=0xA1, request=0x83, count=1)
    assert usb.control(h, 0xA1, 0x83, 0x0100, 1, 34, timeout=100)[0] == -7  # LIBUSB_ERROR_TIMEOUT
    assert testbed.wire_log()[-1].result == vcam.WIRE_TIMEOUT
    assert testbed.status_urb_count(cam) == 0


def test_host_operation_switches_from_python(testbed):
    """The host-side switches are reachable from Python; a fault an operation
    cannot meet (a claim that stalls: it sends no request) is refused."""
    dev = testbed.add(vcam.PROFILE_THERMAL)
    testbed.fault_host_op(dev, vcam.HOST_SET_INTERFACE, vcam.FAULT_STALL, target=1, count=1)
    testbed.fault_host_op(dev, vcam.HOST_CLEAR_HALT, vcam.FAULT_UNPLUG, target=0x82)
    with pytest.raises(vcam.VcamError) as refused:
        testbed.fault_host_op(dev, vcam.HOST_CLAIM_INTERFACE, vcam.FAULT_STALL)
    assert refused.value.code < 0
    testbed.fault_halt_survives_alt_setting(dev)
    testbed.fault_unknown_command_stalls(dev)
    with pytest.raises(vcam.VcamError):
        testbed.resume(dev)  # not suspended
    testbed.suspend(dev)
    testbed.resume(dev, lost_power=True)
    testbed.fault_clear(dev)
