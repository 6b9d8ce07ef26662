"""vorla-thermal-doctor against the virtual camera: a camera that works, none
at all, a device node this process may not open, and a camera that stops
answering. Each problem is reported with its fix and the SDK's own line."""
import sys
from pathlib import Path

import pytest

from vorla_thermal_camera_controls import doctor

REPO = Path(__file__).resolve().parents[2]


def run(capfd):
    status = doctor.main([])
    return status, capfd.readouterr().out


def test_a_working_camera(thermal, capfd):
    testbed, dev = thermal
    status, out = run(capfd)
    assert status == 0, out
    node = testbed.info(dev).devnode.decode()
    assert f"[ ok ] {node}: mode " in out and "may open it" in out
    assert "[ ok ] the camera opened and sent a 256x384 frame" in out
    running = ".".join(map(str, sys.version_info[:3]))
    assert f"[ ok ] Python {running} ({sys.executable})" in out and "[ ok ] vorla_thermal_camera imports" in out
    info = testbed.info(dev)
    assert f"on bus {info.bus_number}, address {info.device_address} (/sys/bus/usb/devices/" in out
    assert out.rstrip().endswith("the camera works")


def test_no_camera(testbed, capfd):
    status, out = run(capfd)
    assert status == 1
    assert "[FAIL] no USB device with the camera's ids (0bda:5840) is attached" in out
    assert "fix: plug the camera in; `lsusb` should list 0bda:5840" in out
    assert "ThermalCamera().open()" not in out  # nothing to open
    assert out.rstrip().endswith("1 problem found")


def test_a_node_this_process_may_not_open(thermal, capfd):
    testbed, dev = thermal
    testbed.fault_open_denied(dev)
    try:
        status, out = run(capfd)
    finally:
        testbed.fault_open_denied(dev, on=False)
    assert status == 1
    node = testbed.info(dev).devnode.decode()
    assert f"[FAIL] {node}: mode c---------" in out and "may not open it" in out
    # The fix names the rule file the wheel installed, the one of the source tree.
    assert f"sudo install -m 0644 {doctor.RULE_FILE} /etc/udev/rules.d/" in out
    assert doctor.RULE_FILE.read_bytes() == (REPO / "packaging/udev/70-vorla-thermal-camera.rules").read_bytes()
    assert "[FAIL] ThermalCamera().open() returned False" in out
    # The SDK's own line, and the fix it points to.
    assert "liboskel error [liboskel_camera.cpp:" in out and "uvc camera open device failed" in out
    assert "fix: the USB open was refused" in out


def test_a_camera_that_stops_answering(thermal, capfd):
    import vcam

    testbed, dev = thermal
    # Every class request to the streaming interface (probe and commit) goes unanswered.
    testbed.fault_control(dev, vcam.FAULT_TIMEOUT, request_type=0xA1)
    testbed.fault_control(dev, vcam.FAULT_TIMEOUT, request_type=0x21)
    status, out = run(capfd)
    assert status == 1
    assert "[FAIL] the camera opened but did not start streaming" in out
    assert "liboskel error [" in out and "(uvc_error_code:" in out
    assert "fix: the camera does not answer as it should: unplug it and plug it in again" in out


@pytest.mark.parametrize("drivers,expected", [
    ({"1-1:1.0": "uvcvideo", "1-1:1.1": "uvcvideo"}, "[info] Linux's uvcvideo driver is bound"),
    ({"1-1:1.0": "", "1-1:1.1": ""}, "[ ok ] no kernel driver holds the camera's interfaces"),
])
def test_kernel_driver_findings(tmp_path, drivers, expected):
    camera = doctor.UsbCamera(tmp_path, 1, 2, "Vorla Thermal Camera", drivers)
    assert doctor.check_kernel_driver(camera)[0].render().startswith(expected)


def test_cameras_are_found_in_sysfs_without_opening_them(tmp_path):
    def device(name, vendor, product, bus, address, drivers=()):
        d = tmp_path / name
        d.mkdir()
        for attr, value in (("idVendor", vendor), ("idProduct", product), ("busnum", bus), ("devnum", address),
                            ("product", "Vorla Thermal Camera")):
            (d / attr).write_text(f"{value}\n")
        for interface, driver in drivers:
            (d / f"{name}:{interface}").mkdir()
            if driver:
                (tmp_path / driver).mkdir(exist_ok=True)
                (d / f"{name}:{interface}" / "driver").symlink_to(tmp_path / driver)

    device("1-1", "0bda", "5840", 1, 7, [("1.0", "uvcvideo"), ("1.1", "")])
    device("1-2", "046d", "0825", 1, 8)
    device("2-1", "0bda", "5840", 2, 3)
    found = doctor.find_cameras(tmp_path)
    assert [(c.bus, c.address, str(c.node)) for c in found] == [(1, 7, "/dev/bus/usb/001/007"),
                                                                 (2, 3, "/dev/bus/usb/002/003")]
    assert found[0].drivers == {"1-1:1.0": "uvcvideo", "1-1:1.1": ""}


def test_a_user_without_the_rule_whose_camera_works(thermal, capfd, monkeypatch):
    """A non-root user who may open the node anyway (an ACL, a group): the
    missing rule is a warning, and the exit status says the camera streams."""
    testbed, dev = thermal
    monkeypatch.setattr(doctor.os, "geteuid", lambda: 4321)
    monkeypatch.setattr(doctor, "installed_rules", lambda: [])
    status, out = run(capfd)
    assert status == 0, out
    node = testbed.info(dev).devnode.decode()
    assert f"[ ok ] {node}: mode " in out and "4321 may open it" in out
    assert "[warn] no udev rule for 0bda:5840 is installed; 4321 may open the camera all the same" in out
    assert f"sudo install -m 0644 {doctor.RULE_FILE} /etc/udev/rules.d/" in out
    assert "[FAIL]" not in out
    assert "[ ok ] the camera opened and sent a 256x384 frame" in out
    assert out.rstrip().endswith("the camera works; 1 warning") or out.rstrip().endswith("the camera works; 2 warnings")


@pytest.mark.parametrize("version_info, shipped", [
    ((3, 9, 18), False), ((3, 10, 0), True), ((3, 14, 2), True), ((3, 15, 0), False), ((4, 0, 0), False)])
def test_python_versions_with_and_without_a_wheel(version_info, shipped):
    finding = doctor.check_python(version_info)
    version = ".".join(map(str, version_info))
    if shipped:
        assert (finding.status, finding.what) == (doctor.OK, f"Python {version} ({sys.executable})")
    else:
        assert finding.status == doctor.PROBLEM
        assert finding.what == f"Python {version}: the module's wheels are built for CPython 3.10, 3.11, 3.12, 3.13, 3.14"
        assert "python3.14 -m venv venv" in finding.fix and "-cp314-" in finding.fix
