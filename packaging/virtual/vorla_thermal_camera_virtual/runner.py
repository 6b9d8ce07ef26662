"""Run a Python program against the virtual thermal camera.

    vorla-virtual-camera run [OPTIONS] PROGRAM.py [ARGS...]
    vorla-virtual-camera run [OPTIONS] -m MODULE [ARGS...]

Plugs the virtual thermal camera in (USB 0bda:5840, 256x384 YUY2, 25 frames
per second), runs PROGRAM.py (or MODULE, as `python -m` does, for example
vorla_thermal_camera_controls.examples.camera_controls) unchanged in this
process as its __main__ with ARGS, then unplugs the camera. The exit status is the program's own. The
program finds the camera through libusb exactly as it would find a real one.

Options (before PROGRAM.py):
  --profile thermal|thermal-bulk   isochronous (default) or bulk streaming
  --scene room|spot|FILE.npz       what the camera sees: a room with a person,
                                   a radiator, a cold window and a hot mug
                                   (default); a hot spot sweeping over a flat
                                   background; or a recording (examples/record.py)
  --realtime | --fast              25 frames per second (default), or frames
                                   back to back (a recording then advances one
                                   recorded frame per frame)
  --truth FILE                     at the end, write the ground truth of the
                                   last frames sent, one JSON object per line

Needs umockdev from the system (Debian, Ubuntu: apt install umockdev).
"""
from __future__ import annotations

import argparse
import gc
import importlib.util
import json
import os
import runpy
import subprocess
import sys
import traceback
from pathlib import Path

PRELOAD = "libumockdev-preload.so.0"
EXIT_NO_UMOCKDEV = 3
LIBRARY_DIRS = ("/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/local/lib", "/usr/lib")
NO_UMOCKDEV = ("vorla-virtual-camera: umockdev is not installed ({what}). The virtual camera runs behind "
               "umockdev's emulated devices; install it from your distribution: "
               "`sudo apt install umockdev` (Debian, Ubuntu) or `sudo dnf install umockdev` (Fedora).")
EXIT_NO_LIBRARY = 4
NO_LIBRARY = ("vorla-virtual-camera: the virtual camera's library {path} does not exist. In the source tree, "
              "build it (scripts/test.sh builds build/cpp/tests/vcam/libvcam.so) and name it in VCAM_LIBRARY; "
              "the installed package carries it beside itself (reinstall vorla-thermal-camera-virtual).")


def _prog() -> str:
    return "vorla-virtual-camera"


def parse(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog=_prog(), description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    run = commands.add_parser("run", help="run a Python program with the virtual camera plugged in")
    run.add_argument("--profile", choices=("thermal", "thermal-bulk"), default="thermal")
    run.add_argument("--scene", default="room", help="room (default), spot, or a recording FILE.npz")
    pace = run.add_mutually_exclusive_group()
    pace.add_argument("--realtime", dest="fast", action="store_false", help="25 frames per second (default)")
    pace.add_argument("--fast", dest="fast", action="store_true", help="frames back to back")
    run.set_defaults(fast=False)
    run.add_argument("--truth", metavar="FILE", help="write the last frames' ground truth (JSON lines)")
    run.add_argument("-m", dest="module", metavar="MODULE", help="run a module, as python -m does")
    run.add_argument("program", nargs="?", help="the Python program to run")
    run.add_argument("args", nargs=argparse.REMAINDER, help="its arguments")
    # Everything after `-m MODULE` is the module's own argument list, as with
    # python -m; argparse would take its options for the runner's.
    module_args: list[str] = []
    at = 1 if argv[:1] == ["run"] else len(argv)
    while at < len(argv) and argv[at].startswith("-") and argv[at] != "-m":
        at += 2 if argv[at] in ("--profile", "--scene", "--truth") else 1
    if at < len(argv) and argv[at] == "-m":
        argv, module_args = argv[:at + 2], argv[at + 2:]
    args = parser.parse_args(argv)
    if args.scene not in ("room", "spot") and not Path(args.scene).is_file():
        parser.error(f"--scene: {args.scene!r} is neither room, spot nor a recording file")
    if args.module is not None:
        if args.program is not None:
            parser.error("name either a program or a module (-m), not both")
        args.args = module_args
    elif args.program is None:
        parser.error("name a program (PROGRAM.py) or a module (-m MODULE)")
    elif not Path(args.program).is_file():
        parser.error(f"no such program: {args.program}")
    return args


def find_preload() -> str | None:
    """The path of umockdev's preload library, or None without umockdev."""
    candidates = [Path(directory) / PRELOAD for directory in LIBRARY_DIRS]
    for ldconfig in ("/sbin/ldconfig", "/usr/sbin/ldconfig"):
        try:
            listing = subprocess.run([ldconfig, "-p"], capture_output=True, text=True, timeout=10).stdout
        except (OSError, subprocess.SubprocessError):
            continue
        candidates[0:0] = [Path(line.rsplit("=>", 1)[1].strip()) for line in listing.splitlines()
                           if PRELOAD in line and "=>" in line and "x86-64" in line]
        break
    for candidate in candidates:
        if candidate.is_file():
            return str(candidate)
    return None


def preload_active() -> bool:
    return "libumockdev-preload" in os.environ.get("LD_PRELOAD", "")


def reexecute(argv: list[str]) -> int:
    """Starts this interpreter again with the preload in place: the preload
    must be loaded before anything else in the process."""
    preload = find_preload()
    if preload is None:
        print(NO_UMOCKDEV.format(what=f"{PRELOAD} was not found"), file=sys.stderr)
        return EXIT_NO_UMOCKDEV
    env = dict(os.environ)
    env["LD_PRELOAD"] = " ".join(p for p in (preload, env.get("LD_PRELOAD", "")) if p)
    # The new interpreter imports this package (and, in the source tree, the
    # binding beside it) from where this one found them.
    paths = [str(Path(__file__).resolve().parents[1])]
    if importlib.util.find_spec("vorla_thermal_camera_virtual.vcam") is None:
        binding = importlib.util.find_spec("vcam")
        if binding is not None and binding.origin:
            paths.append(str(Path(binding.origin).parent))
    bootstrap = ("import os, sys; sys.path[0:0] = sys.argv.pop(1).split(os.pathsep); "
                 "from vorla_thermal_camera_virtual.runner import main; sys.exit(main(sys.argv[1:]))")
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(sys.executable, [sys.executable, "-c", bootstrap, os.pathsep.join(paths), *argv], env)
    return 1  # not reached


def load_vcam():
    try:
        from . import vcam  # the installed package carries the binding beside libvcam.so
    except ImportError:
        import vcam  # the source tree: tests/vcam/python on the path
    return vcam


def load_recording(path: str):
    """frames (N, rows, columns) of uint16 raw temperatures and their capture
    times in nanoseconds (or None), as examples/record.py writes them."""
    import numpy as np

    with np.load(path) as data:
        if "frames" not in data:
            raise SystemExit(f"{_prog()}: {path} holds no 'frames' array")
        frames = data["frames"]
        times = data["times_ns"] if "times_ns" in data else None
    if frames.ndim != 3 or frames.shape[0] == 0 or frames.dtype != np.uint16:
        raise SystemExit(f"{_prog()}: {path}: 'frames' must be a non-empty uint16 array of "
                         f"(frames, rows, columns), not {frames.dtype} {frames.shape}")
    if times is not None and times.shape != (frames.shape[0],):
        raise SystemExit(f"{_prog()}: {path}: 'times_ns' must hold one time per frame")
    return np.ascontiguousarray(frames, dtype="=u2"), None if times is None else [int(t) for t in times]


def write_truth(testbed, dev: int, path: str) -> None:
    last = testbed.stream_state(dev).last_sequence
    fields = ("sequence", "scene_frame", "frozen", "temperature_mode", "spot_x", "spot_y", "spot_raw",
              "background_raw", "time_ns")
    with open(path, "w") as out:
        for seq in range(max(1, last - 255), last + 1):
            try:
                truth = testbed.truth(dev, seq)
            except Exception:
                continue  # not remembered
            out.write(json.dumps({name: getattr(truth, name) for name in fields}) + "\n")


def run_program(program: str | None, args: list[str], module: str | None = None) -> int:
    sys.argv = [program or module or "", *args]
    if module is not None:
        # As `python -m MODULE` does: the working directory comes first.
        sys.path[:] = [os.getcwd(), *(p for p in sys.path if p)]
    else:
        # As `python PROGRAM.py` does: the program's directory comes first, and
        # the working directory (which `python -c` put there) is not searched.
        sys.path[:] = [str(Path(str(program)).resolve().parent), *(p for p in sys.path if p)]
    try:
        if module is not None:
            runpy.run_module(module, run_name="__main__", alter_sys=True)
        else:
            runpy.run_path(str(program), run_name="__main__")
    except SystemExit as exit_request:
        if exit_request.code is None or isinstance(exit_request.code, int):
            return exit_request.code or 0
        print(exit_request.code, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    except BaseException:
        traceback.print_exc()
        return 1
    return 0


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    args = parse(argv)
    if not preload_active():
        return reexecute(argv)
    vcam = load_vcam()
    try:
        vcam.lib()
    except OSError as error:
        # A library that is not there says nothing about umockdev; one that
        # is there but does not load lacks umockdev's libraries.
        if not vcam.library_path().is_file():
            print(NO_LIBRARY.format(path=vcam.library_path()), file=sys.stderr)
            return EXIT_NO_LIBRARY
        print(NO_UMOCKDEV.format(what=str(error)), file=sys.stderr)
        return EXIT_NO_UMOCKDEV

    profile = vcam.PROFILE_THERMAL if args.profile == "thermal" else vcam.PROFILE_THERMAL_BULK
    recording = load_recording(args.scene) if args.scene not in ("room", "spot") else None
    testbed = vcam.Testbed().__enter__()
    try:
        dev = testbed.add(profile)
        # What the command set acts on (flash, properties, shutter, device
        # information, the camera's own temperature measurement), so that
        # programs using the camera's controls get answers as from a camera.
        testbed.hw_install(dev)
        testbed.set_pacing(dev, vcam.PACING_FAST if args.fast else vcam.PACING_REALTIME)
        if args.scene == "room":
            testbed.select_scene(dev, vcam.SCENE_ROOM)
        elif recording is not None:
            frames, times = recording
            count, rows, columns = frames.shape
            testbed.play_recording(dev, frames, count, columns, rows, times)
        print(f"{_prog()}: virtual thermal camera plugged in (USB 0bda:5840, 256x384, "
              f"{'frames back to back' if args.fast else '25 fps'}, scene {args.scene})", file=sys.stderr)
        status = run_program(args.program, args.args, args.module)
        # Camera objects the program left behind release libusb now, before
        # the testbed goes away.
        gc.collect()
        if args.truth:
            write_truth(testbed, dev, args.truth)
        return status
    finally:
        gc.collect()
        testbed.stop()


if __name__ == "__main__":
    sys.exit(main())
