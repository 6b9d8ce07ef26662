"""Why the thermal camera does not open: a check of this machine, with fixes.

    vorla-thermal-doctor              (or: python -m vorla_thermal_camera_controls.doctor)

Looks at the Python version and the module's import, lists the USB devices
that look like the camera (from sysfs, without claiming them), checks each
one's device node against this user (permissions, the udev rule, group
membership) and whether Linux's video driver holds it, then opens the camera,
streams a frame and shows the SDK's own error lines. Every problem comes with
its fix. Exit status 0 when the camera streams (warnings, such as a missing
udev rule where access works anyway, leave it 0), 1 when something is wrong.
"""
from __future__ import annotations

import argparse
import ctypes
import grp
import os
import pwd
import stat
import sys
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path

VENDOR, PRODUCT = 0x0BDA, 0x5840
SYSFS_USB = Path("/sys/bus/usb/devices")
RULE_NAME = "70-vorla-thermal-camera.rules"
RULE_DIRS = (Path("/etc/udev/rules.d"), Path("/run/udev/rules.d"), Path("/usr/lib/udev/rules.d"),
             Path("/lib/udev/rules.d"))
# The udev rule travels in this package (the same file as
# packaging/udev/ in the source tree), so the fix names a file the user has.
RULE_FILE = Path(__file__).with_name(RULE_NAME)


def install_rule_fix() -> str:
    return ("install the udev rule, then re-plug the camera:\n"
            f"    sudo install -m 0644 {RULE_FILE} /etc/udev/rules.d/\n"
            "    sudo udevadm control --reload-rules && sudo udevadm trigger\n"
            "  and be in group plugdev: sudo usermod -aG plugdev \"$USER\", then log in again")


# A warning is something to mend that does not stop the camera here (the
# exit status stays 0); a problem does.
OK, PROBLEM, WARNING, NOTE = "ok", "FAIL", "warn", "info"


@dataclass
class Finding:
    status: str
    what: str
    fix: str = ""
    details: list[str] = field(default_factory=list)

    def render(self) -> str:
        lines = [f"[{self.status:^4}] {self.what}"]
        lines += [f"       {line}" for line in self.details]
        if self.fix:
            lines += [f"       fix: {line}" if i == 0 else f"       {line}"
                      for i, line in enumerate(self.fix.splitlines())]
        return "\n".join(lines)


@dataclass
class UsbCamera:
    sysfs: Path
    bus: int
    address: int
    product: str
    drivers: dict[str, str]  # interface -> kernel driver bound to it

    @property
    def node(self) -> Path:
        return Path(f"/dev/bus/usb/{self.bus:03d}/{self.address:03d}")


def _read(path: Path) -> str:
    try:
        return path.read_text(errors="replace").strip()
    except OSError:
        return ""


def find_cameras(sysfs: Path = SYSFS_USB) -> list[UsbCamera]:
    """USB devices with the camera's ids, from sysfs; nothing is opened."""
    found = []
    try:
        entries = sorted(os.listdir(sysfs))
    except OSError:
        return []
    for name in entries:
        device = sysfs / name
        if ":" in name or _read(device / "idVendor") != f"{VENDOR:04x}" or \
                _read(device / "idProduct") != f"{PRODUCT:04x}":
            continue
        drivers = {}
        for interface in sorted(device.glob(f"{name}:*")):
            driver = interface / "driver"
            drivers[interface.name] = os.path.basename(os.readlink(driver)) if driver.is_symlink() else ""
        try:
            bus, address = int(_read(device / "busnum")), int(_read(device / "devnum"))
        except ValueError:
            continue
        found.append(UsbCamera(device, bus, address, _read(device / "product"), drivers))
    return found


# The CPython versions the module's wheels are built for (scripts/build-wheel.sh --all).
SHIPPED_PYTHONS = ((3, 10), (3, 11), (3, 12), (3, 13), (3, 14))


def check_python(version_info: tuple[int, ...] = tuple(sys.version_info[:3])) -> Finding:
    version = ".".join(map(str, version_info[:3]))
    if tuple(version_info[:2]) in SHIPPED_PYTHONS:
        return Finding(OK, f"Python {version} ({sys.executable})")
    shipped = ", ".join("%d.%d" % v for v in SHIPPED_PYTHONS)
    newest = "%d.%d" % SHIPPED_PYTHONS[-1]
    return Finding(PROBLEM, f"Python {version}: the module's wheels are built for CPython {shipped}",
                   f"run your program with one of those (python{newest} -m venv venv && venv/bin/pip install "
                   f"vorla_thermal_camera-*-cp{newest.replace('.', '')}-*.whl)")


def check_module() -> Finding:
    try:
        import vorla_thermal_camera
    except ImportError as error:
        return Finding(PROBLEM, f"vorla_thermal_camera does not import: {error}",
                       "install the wheel into this interpreter: pip install vorla_thermal_camera-*.whl")
    return Finding(OK, f"vorla_thermal_camera imports ({vorla_thermal_camera.__file__})")


def _user() -> str:
    try:
        return pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        return str(os.geteuid())


def _group_name(gid: int) -> str:
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


def _writable(node: Path) -> bool:
    """Whether this process may open the node for writing, as libusb does:
    an open, not access(), which judges root by capabilities it may lack."""
    try:
        fd = os.open(node, os.O_RDWR | os.O_CLOEXEC)
    except OSError:
        return False
    os.close(fd)
    return True


def installed_rules() -> list[Path]:
    """udev rule files that mention the camera's ids."""
    rules = []
    for directory in RULE_DIRS:
        for path in sorted(directory.glob("*.rules")) if directory.is_dir() else []:
            text = _read(path).lower()
            if "0bda" in text and "5840" in text:
                rules.append(path)
    return rules


def check_access(camera: UsbCamera) -> list[Finding]:
    """The device node against this user: mode, group, membership, the rule."""
    node = camera.node
    try:
        info = node.stat()
    except OSError as error:
        return [Finding(PROBLEM, f"{node} cannot be looked at: {error.strerror}",
                        "re-plug the camera; if the node still does not appear, check `dmesg` for USB errors")]
    group = _group_name(info.st_gid)
    described = f"{node}: mode {stat.filemode(info.st_mode)}, owner {info.st_uid}, group {group}"
    findings = []
    rules = installed_rules()
    member = info.st_gid in os.getgroups() or info.st_gid == os.getegid()
    root = os.geteuid() == 0
    writable = _writable(node)
    if writable:
        findings.append(Finding(OK, f"{described}: {_user()} may open it"))
        if root:
            findings.append(Finding(NOTE, "running as root: that works, but is not needed with the udev rule"))
    elif rules:
        findings.append(Finding(PROBLEM, f"{described}: {_user()} may not open it",
                                "re-plug the camera so that the installed rule applies, and check with "
                                "`ls -l /dev/bus/usb/*/*` that the node is in group plugdev, mode crw-rw----"))
    else:
        fix = install_rule_fix()
        if root:
            fix += ("\n(as root this process lacks the right to override file permissions, as in some "
                    "containers: pass the device through with write access)")
        findings.append(Finding(PROBLEM, f"{described}: {_user()} may not open it (libusb's open gets "
                                         "\"access denied\", so open() returns False)", fix))
    if rules:
        findings.append(Finding(OK, "udev rule for 0bda:5840: " + ", ".join(map(str, rules))))
    elif not root and writable:
        # Access works another way (an ACL, a group the user is in, a node
        # set up by hand); it may not survive a re-plug or reach other users.
        findings.append(Finding(WARNING, f"no udev rule for 0bda:5840 is installed; {_user()} may open the "
                                         "camera all the same, but other users, or this one after a re-plug, "
                                         "may not", install_rule_fix()))
    elif not root:
        findings.append(Finding(PROBLEM, "no udev rule for 0bda:5840 is installed", "the one above"))
    else:
        findings.append(Finding(NOTE, "no udev rule for 0bda:5840 is installed: root does not need it, other "
                                      f"users do ({RULE_FILE})"))
    if os.geteuid() != 0 and info.st_mode & stat.S_IWGRP and not member:
        findings.append(Finding(WARNING if writable else PROBLEM,
                                f"{_user()} is not in group {group}, which may open the camera",
                                f"sudo usermod -aG {group} \"$USER\", then log in again"))
    return findings


def _video_nodes_in_use() -> dict[str, list[str]]:
    """/dev/videoN node -> the programs that hold it open."""
    users: dict[str, list[str]] = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("/dev/video"):
                users.setdefault(target, []).append(f"{_read(Path(f'/proc/{pid}/comm')) or '?'} (pid {pid})")
    return users


def check_kernel_driver(camera: UsbCamera) -> list[Finding]:
    bound = sorted({driver for driver in camera.drivers.values() if driver})
    if not bound:
        return [Finding(OK, "no kernel driver holds the camera's interfaces")]
    findings = [Finding(NOTE, f"Linux's {', '.join(bound)} driver is bound to the camera's interfaces; the driver "
                              "stack detaches it from each interface it claims and gives it back afterwards")]
    users = _video_nodes_in_use()
    if users:
        findings.append(Finding(PROBLEM, "video device nodes are in use: " +
                                "; ".join(f"{node} by {', '.join(who)}" for node, who in sorted(users.items())),
                                "close the programs that use the camera through /dev/videoN (a video call, "
                                "a viewer): both would compete for the same interfaces"))
    return findings


@contextmanager
def captured_stdout() -> Iterator[list[str]]:
    """Lines the process writes to its standard output (file descriptor 1,
    where the SDK prints) while the block runs."""
    lines: list[str] = []
    sys.stdout.flush()
    libc = ctypes.CDLL(None)
    saved = os.dup(1)
    with tempfile.TemporaryFile(mode="w+b") as sink:
        os.dup2(sink.fileno(), 1)
        try:
            yield lines
        finally:
            libc.fflush(None)
            os.dup2(saved, 1)
            os.close(saved)
            sink.seek(0)
            lines += sink.read().decode(errors="replace").splitlines()


def try_camera() -> list[Finding]:
    """Opens the camera, streams one frame and shows what the SDK said."""
    try:
        import vorla_thermal_camera as vtc

        from .records import LogLevel
        from .sdk_log import set_sdk_log
    except ImportError:
        return []
    findings: list[Finding] = []
    cam = vtc.ThermalCamera()
    with captured_stdout() as sdk_lines:
        set_sdk_log(LogLevel.ERRORS)
        try:
            opened = cam.open()
            started = opened and cam.start_stream(False, 0)
            frame = cam.get_raw_frame() if started else None
            cam.close()
        finally:
            set_sdk_log(LogLevel.OFF)
            del cam
    said = [line for line in sdk_lines if line.strip()]
    if not opened:
        findings.append(Finding(PROBLEM, "ThermalCamera().open() returned False", _open_fix(said), said))
    elif not started:
        findings.append(Finding(PROBLEM, "the camera opened but did not start streaming", _stream_fix(said), said))
    elif frame is None or frame.size == 0:
        findings.append(Finding(PROBLEM, "the camera streams but sent no frame within a second",
                                _stream_fix(said), said))
    else:
        findings.append(Finding(OK, f"the camera opened and sent a {frame.shape[1]}x{frame.shape[0]} frame", "",
                                said))
    return findings


def _open_fix(said: list[str]) -> str:
    text = " ".join(said)
    if "find device failed" in text:
        return "the SDK found no camera: plug it in, and see the findings above"
    if "open device failed" in text:
        return ("the USB open was refused: see the device node's findings above (udev rule, group); "
                "running as root works too")
    return "see the findings above; switch the SDK's log on (set_sdk_log(LogLevel.ALL)) for more"


def _stream_fix(said: list[str]) -> str:
    return ("the camera does not answer as it should: unplug it and plug it in again (a camera that reset "
            "itself comes back on a new address: close() and open() again). On a crowded bus, move it to "
            "another port or controller, or ask for less bandwidth "
            "(vorla_thermal_camera_controls.set_bandwidth_factor(0.5) before start_stream)")


def diagnose() -> list[Finding]:
    findings = [check_python(), check_module()]
    cameras = find_cameras()
    if not cameras:
        findings.append(Finding(PROBLEM, "no USB device with the camera's ids (0bda:5840) is attached",
                                "plug the camera in; `lsusb` should list 0bda:5840. Try another cable or port"))
    for camera in cameras:
        findings.append(Finding(NOTE, f"camera {camera.product or '(no product name)'} on bus {camera.bus}, "
                                      f"address {camera.address} ({camera.sysfs})"))
        findings += check_access(camera)
        findings += check_kernel_driver(camera)
    if cameras and findings[1].status == OK:
        findings += try_camera()
    return findings


def main(argv: list[str] | None = None) -> int:
    argparse.ArgumentParser(prog="vorla-thermal-doctor", description=__doc__,
                            formatter_class=argparse.RawDescriptionHelpFormatter).parse_args(argv)
    findings = diagnose()
    for finding in findings:
        print(finding.render())
    problems = sum(f.status == PROBLEM for f in findings)
    warnings = sum(f.status == WARNING for f in findings)
    if problems:
        print(f"{problems} problem{'s' * (problems != 1)} found")
    elif warnings:
        print(f"the camera works; {warnings} warning{'s' * (warnings != 1)}")
    else:
        print("the camera works")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
