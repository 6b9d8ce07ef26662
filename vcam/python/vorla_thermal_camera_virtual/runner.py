"""Run a Python program against the virtual thermal camera.

    vorla-virtual-camera run [OPTIONS] PROGRAM.py [ARGS...]
    vorla-virtual-camera run [OPTIONS] -m MODULE [ARGS...]

Plugs the virtual thermal camera in (USB 0bda:5840, 256x384 YUY2, 25 frames
per second), runs PROGRAM.py (or, as `python -m` does, MODULE: `-m pytest`
runs your tests) unchanged in this process as its __main__ with ARGS, then
unplugs the camera. The exit status is the program's own. The program finds
the camera through libusb exactly as it would find a real one.

Options (before PROGRAM.py or -m):
  --profile thermal|thermal-bulk   isochronous (default) or bulk streaming
  --scene room|spot|FILE.tif|.npz  what the camera sees: a room with a person,
                                   a radiator, a cold window and a hot mug
                                   (default); a hot spot sweeping over a flat
                                   background; or a recording (examples/record.py)
  --realtime | --fast              25 frames per second (default), or frames
                                   back to back (a recording then advances one
                                   recorded frame per frame)
  --truth FILE                     at the end, write the ground truth of the
                                   last frames sent, one JSON object per line

Faults, for testing a program's recovery (S: every S seconds; MIN-MAX: at
random every MIN to MAX seconds; one line on standard error per fault):
  --unplug-every S|MIN-MAX         pull the cable; plug it back --off-for later
  --reset-every S|MIN-MAX          the camera resets itself: off the bus, back
                                   as a new device a second later
  --hang-every S|MIN-MAX           the firmware hangs (no frames, commands time
                                   out) until a power cycle --hang-for later
  --random-faults MIN-MAX          one of the three at random each time
  --seed N                         the random choices and periods repeat
  --off-for S                      seconds an unplugged camera stays away (2)
  --hang-for S                     seconds until a hung camera is power-cycled (5)
The program itself reaches the same faults through
vorla_thermal_camera_virtual.faults.plugged_camera().

RECORDINGS
Needs umockdev from the system (Debian, Ubuntu: apt install umockdev).
"""
from __future__ import annotations

import argparse
import gc
import importlib.util
import json
import os
import platform
import runpy
import subprocess
import sys
import traceback
from pathlib import Path

RECORDINGS = """\
A recording is a 16-bit TIFF file of pages of (192, 256) raw temperatures
with their arrival times, as examples/record.py and the recorder write it,
or a NumPy .npz file whose 'frames' are uint16 raw temperatures of shape
(N, 192, 256), the lower half of the camera's frames (or one such frame of
(192, 256)), with optional 'times_ns' capture times. Playback starts with the first frame the camera
streams, frames sent during a stabilisation wait before temperature mode
included, goes on across streams and loops: after the last recorded frame
comes the first again.
"""
# The same paragraph closes the module's text and `run --help`.
__doc__ = (__doc__ or "").replace("RECORDINGS\n", RECORDINGS + "\n")

PRELOAD = "libumockdev-preload.so.0"
EXIT_NO_UMOCKDEV = 3
# Per machine (platform.machine()): the Debian multiarch folder name and the
# tag `ldconfig -p` gives that machine's own libraries. A 64-bit ARM board
# may also carry 32-bit ARM libraries, an x86-64 PC i386 ones: a preload of
# the wrong architecture would only make the dynamic loader complain.
ARCHITECTURES = {
    "x86_64": ("x86_64-linux-gnu", "x86-64"),
    "aarch64": ("aarch64-linux-gnu", "AArch64"),
}
NO_UMOCKDEV = ("vorla-virtual-camera: umockdev is not installed ({what}). The virtual camera runs behind "
               "umockdev's emulated devices; install it from your distribution: "
               "`sudo apt install umockdev` (Debian, Ubuntu) or `sudo dnf install umockdev` (Fedora).")
EXIT_BAD_SCENE = 2
EXIT_NO_LIBRARY = 4
NO_LIBRARY = ("vorla-virtual-camera: the virtual camera's library {path} does not exist. In the source tree, "
              "build it (scripts/test.sh builds build/cpp/vcam/libvcam.so) and name it in VCAM_LIBRARY; "
              "the installed package carries it beside itself (reinstall vorla-thermal-camera-virtual).")


OPTIONS_WITH_VALUE = ("--profile", "--scene", "--truth", "--unplug-every", "--reset-every", "--hang-every",
                      "--random-faults", "--seed", "--off-for", "--hang-for")
# A recording holds what the camera's temperature half carries: 192 rows of
# 256 raw temperatures per frame.
SCENE_ROWS, SCENE_COLUMNS = 192, 256
SCENE_EXPECTED = (f"expected room, spot, a 16-bit TIFF recording as examples/record.py writes, or a .npz "
                  f"recording whose 'frames' are uint16 raw temperatures of (N, {SCENE_ROWS}, {SCENE_COLUMNS})")


class BadScene(Exception):
    """A --scene the camera cannot play; the text says what is wrong."""


# What the model keeps of its wire and command logs under the runner.
RUNNER_LOG_RECORDS = 1000


def _prog() -> str:
    return "vorla-virtual-camera"


def split_run(argv: list[str]) -> tuple[list[str], list[str], list[str]]:
    """Splits the arguments of `run` as `python` does: the runner's options,
    then the target (PROGRAM.py, or -m MODULE), then everything after it,
    which belongs to the program even when it looks like an option."""
    k = 0
    while k < len(argv):
        arg = argv[k]
        if arg == "-m":
            return argv[:k], argv[k:k + 2], argv[k + 2:]
        if arg.startswith("-m") and not arg.startswith("--"):
            return argv[:k], ["-m", arg[2:]], argv[k + 1:]
        if arg == "--":
            return argv[:k], argv[k + 1:k + 2], argv[k + 2:]
        if arg in OPTIONS_WITH_VALUE:
            k += 2
        elif arg.startswith("-"):
            k += 1
        else:
            return argv[:k], [arg], argv[k + 1:]
    return argv, [], []


def _every(text: str):
    from .faults import parse_every

    try:
        return parse_every(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds") from None
    if not 0 <= value <= 3600:
        raise argparse.ArgumentTypeError(f"{text!r}: 0 to 3600 seconds")
    return value


def parse(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog=_prog(), description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    run = commands.add_parser("run", help="run a Python program with the virtual camera plugged in",
                              usage=f"{_prog()} run [OPTIONS] (PROGRAM.py | -m MODULE) [ARGS...]",
                              description="Runs PROGRAM.py, or MODULE as `python -m` does, with the virtual\n"
                                          "camera plugged in; its exit status is passed on.",
                              epilog=RECORDINGS, formatter_class=argparse.RawDescriptionHelpFormatter)
    run.add_argument("--profile", choices=("thermal", "thermal-bulk"), default="thermal")
    run.add_argument("--scene", default="room", help="room (default), spot, or a recording FILE.tif / FILE.npz")
    pace = run.add_mutually_exclusive_group()
    pace.add_argument("--realtime", dest="fast", action="store_false", help="25 frames per second (default)")
    pace.add_argument("--fast", dest="fast", action="store_true", help="frames back to back")
    run.set_defaults(fast=False)
    run.add_argument("--truth", metavar="FILE", help="write the last frames' ground truth (JSON lines)")
    faults = run.add_argument_group("faults (S, or MIN-MAX for a random period)")
    for kind, text in (("unplug", "pull the cable, plug it back --off-for later"),
                       ("reset", "the camera resets itself and is back a second later"),
                       ("hang", "the firmware hangs until a power cycle --hang-for later")):
        faults.add_argument(f"--{kind}-every", metavar="S", type=_every, help=text)
    faults.add_argument("--random-faults", metavar="MIN-MAX", type=_every, help="one of the three at random")
    faults.add_argument("--seed", type=int, help="repeatable random faults")
    faults.add_argument("--off-for", type=_seconds, default=2.0, metavar="S")
    faults.add_argument("--hang-for", type=_seconds, default=5.0, metavar="S")
    run.add_argument("-m", dest="module", metavar="MODULE", help="run a module as `python -m` does (-m pytest)")
    run.add_argument("program", nargs="?", help="the Python program to run")
    run.add_argument("args", nargs="*", help="its arguments")
    if argv[:1] != ["run"]:
        return parser.parse_args(argv)
    options, target, rest = split_run(argv[1:])
    args = parser.parse_args(["run", *options, *target])
    args.args = rest
    if args.module is None and args.program is None:
        run.error("give the program to run (PROGRAM.py) or -m MODULE")
    if args.module is not None and not args.module:
        run.error("-m needs the name of a module")
    if args.program is not None and not Path(args.program).is_file():
        run.error(f"no such program: {args.program}")
    return args


def library_dirs(machine: str) -> list[str]:
    """The folders where a distribution puts `machine`'s shared libraries:
    Debian's multiarch folders first, then Fedora's and the plain ones."""
    dirs = []
    if machine in ARCHITECTURES:
        triplet = ARCHITECTURES[machine][0]
        dirs += [f"/usr/lib/{triplet}", f"/lib/{triplet}"]
    return dirs + ["/usr/lib64", "/usr/local/lib", "/usr/lib"]


def preloads_listed(listing: str, machine: str) -> list[Path]:
    """The paths of umockdev's preload library for `machine` in the output of
    `ldconfig -p`, whose lines read
    `libumockdev-preload.so.0 (libc6,AArch64) => /lib/aarch64-linux-gnu/...`.
    None for a machine whose tag is not known: a library of another
    architecture cannot be told apart."""
    if machine not in ARCHITECTURES:
        return []
    tag = ARCHITECTURES[machine][1]
    paths = []
    for line in listing.splitlines():
        entry, arrow, path = line.partition("=>")
        name, _, tags = entry.strip().partition(" ")
        if arrow and name == PRELOAD and tag in tags.strip().strip("()").split(","):
            paths.append(Path(path.strip()))
    return paths


def find_preload() -> str | None:
    """The path of umockdev's preload library, or None without umockdev."""
    machine = platform.machine()
    candidates = [Path(directory) / PRELOAD for directory in library_dirs(machine)]
    for ldconfig in ("/sbin/ldconfig", "/usr/sbin/ldconfig"):
        try:
            listing = subprocess.run([ldconfig, "-p"], capture_output=True, text=True, timeout=10).stdout
        except (OSError, subprocess.SubprocessError):
            continue
        candidates[0:0] = preloads_listed(listing, machine)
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
        import vcam  # the source tree: vcam/python on the path
    return vcam


def _file_kind(path: Path) -> str:
    """What a file that NumPy cannot open as an archive looks like."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head.startswith(b"\x93NUMPY"):
        return f"a single NumPy array (.npy), not an .npz archive: save it with numpy.savez({path.name!r}, frames=...)"
    try:
        head.decode("utf-8")
    except UnicodeDecodeError:
        return "not a NumPy .npz archive"
    return "a text file, not a NumPy .npz archive"


def _check_frames(frames) -> None:
    if frames.dtype.kind != "u" or frames.dtype.itemsize != 2:
        raise BadScene(f"'frames' are {frames.dtype}, not uint16 raw temperatures (1/64 K)")
    whole = (2 * SCENE_ROWS, SCENE_COLUMNS)
    if frames.shape == whole or frames.shape[1:] == whole:
        which = "frame[192:]" if frames.ndim == 2 else "frames[:, 192:]"
        raise BadScene(f"'frames' of {frames.shape} are whole camera frames, the picture above the "
                       f"temperatures; save only the temperature half, {which}")
    if frames.shape[-2:] != (SCENE_ROWS, SCENE_COLUMNS) or frames.ndim not in (2, 3):
        raise BadScene(f"'frames' have the shape {frames.shape}, not (N, {SCENE_ROWS}, {SCENE_COLUMNS})")
    if frames.size == 0:
        raise BadScene("'frames' hold no frame")


def load_recording(path: str):
    """frames (N, 192, 256) of uint16 raw temperatures and their capture
    times in nanoseconds (or None), as examples/record.py writes them; a
    single frame of (192, 256) is a recording of one frame. Raises BadScene
    for anything else."""
    import zipfile

    import numpy as np

    file = Path(path)
    if not file.exists():
        raise BadScene("no such file")
    if not file.is_file():
        raise BadScene("not a file")
    if file.suffix.lower() in (".tif", ".tiff") or file.name.endswith(".tif.part"):
        return load_tiff_recording(file)
    try:
        archive = np.load(file)
    except (ValueError, OSError, EOFError, zipfile.BadZipFile):
        raise BadScene(_file_kind(file)) from None
    if not isinstance(archive, np.lib.npyio.NpzFile):
        raise BadScene(_file_kind(file))
    with archive as data:
        if "frames" not in data:
            held = ", ".join(repr(name) for name in data.files) or "nothing"
            raise BadScene(f"the archive holds no 'frames' array (it holds {held})")
        try:
            frames = data["frames"]
            times = data["times_ns"] if "times_ns" in data else None
        except (ValueError, OSError, EOFError, zipfile.BadZipFile) as error:
            raise BadScene(f"the archive cannot be read ({error})") from None
    _check_frames(frames)
    frames = frames.reshape(-1, SCENE_ROWS, SCENE_COLUMNS)
    if times is not None:
        if times.shape != (frames.shape[0],) or times.dtype.kind not in "iu":
            raise BadScene(f"'times_ns' must be one integer capture time per frame ({frames.shape[0]},), "
                           f"not {times.dtype} {times.shape}")
        if np.any(np.diff(times.astype(np.int64)) < 0):
            raise BadScene("'times_ns' go back in time; capture times never decrease")
    return np.ascontiguousarray(frames, dtype="=u2"), None if times is None else [int(t) for t in times]


# Private tag of a recording's pages: sequence, monotonic arrival (ns), wall clock (ns).
FRAME_TAG = 65100


def load_tiff_recording(file: Path):
    """The frames of a 16-bit TIFF recording (a page per frame, as the
    recorder writes them) and the arrival times its pages carry (None when
    they carry none). Pages cut short by a crash are left out."""
    import numpy as np

    try:
        import tifffile
    except ImportError:
        raise BadScene("playing a TIFF recording needs tifffile: pip install tifffile") from None
    size = file.stat().st_size
    frames, times = [], []
    try:
        with tifffile.TiffFile(file) as tif:
            for page in tif.pages:
                if any(o + c > size for o, c in zip(page.dataoffsets, page.databytecounts)):
                    break
                frames.append(page.asarray())
                tag = page.tags.get(FRAME_TAG)
                times.append(int(tag.value[1]) if tag is not None else None)
    except (tifffile.TiffFileError, ValueError, OSError) as error:
        if not frames:
            raise BadScene(f"not a readable TIFF file ({error})") from None
    if not frames:
        raise BadScene("the TIFF file holds no page")
    stack = np.stack(frames) if len({f.shape for f in frames}) == 1 else None
    if stack is None:
        raise BadScene("the TIFF pages differ in size")
    _check_frames(stack)
    stack = stack.reshape(-1, SCENE_ROWS, SCENE_COLUMNS)
    if None in times or any(b < a for a, b in zip(times, times[1:])):
        return np.ascontiguousarray(stack, dtype="=u2"), None
    return np.ascontiguousarray(stack, dtype="=u2"), [t - times[0] for t in times]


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


def _run_as_main(start) -> int:
    """Runs the program through `start` and gives its exit status, as the
    interpreter would."""
    try:
        start()
    except SystemExit as exit_request:
        if exit_request.code is None or isinstance(exit_request.code, int):
            return exit_request.code or 0
        print(exit_request.code, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader of the output went away (`... | head`): end quietly, as
        # a program killed by SIGPIPE would, and let nothing flush into the
        # closed pipe at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return 141
    except BaseException:
        traceback.print_exc()
        return 1
    return 0


def run_program(program: str, args: list[str]) -> int:
    sys.argv = [program, *args]
    # As `python PROGRAM.py` does: the program's directory comes first, and
    # the working directory (which `python -c` put there) is not searched.
    sys.path[:] = [str(Path(program).resolve().parent), *(p for p in sys.path if p)]
    return _run_as_main(lambda: runpy.run_path(program, run_name="__main__"))


def run_module(module: str, args: list[str]) -> int:
    # As `python -m MODULE` does: the working directory comes first, and
    # sys.argv[0] becomes the module's file once it is found.
    sys.argv = [module, *args]
    sys.path[:] = [os.getcwd(), *(p for p in sys.path if p)]
    try:
        found = importlib.util.find_spec(module) is not None
    except (ImportError, ValueError):
        found = False
    if not found:
        print(f"{_prog()}: no module named {module}", file=sys.stderr)
        return 1
    return _run_as_main(lambda: runpy.run_module(module, run_name="__main__", alter_sys=True))


def release_camera_system() -> None:
    """Closes the camera and releases the SDK's USB context while the model
    still answers. A camera object the program left reachable (a global of
    a module, a cache) is otherwise closed at interpreter exit, after the
    model has stopped, and that close would wait for an answer for ever. The
    object's own clean-up later finds nothing left to close."""
    module = sys.modules.get("vorla_thermal_camera")
    if module is None:
        return
    import ctypes

    try:
        ctypes.CDLL(module.__file__).uvc_camera_release()
    except (OSError, AttributeError, TypeError):
        pass  # not the module's shared object: nothing of ours to release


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
    try:
        recording = load_recording(args.scene) if args.scene not in ("room", "spot") else None
    except BadScene as problem:
        print(f"{_prog()}: --scene {args.scene}: {problem}; {SCENE_EXPECTED}", file=sys.stderr)
        return EXIT_BAD_SCENE
    testbed = vcam.Testbed().__enter__()
    try:
        # Nothing reads the model's logs of requests here, and a program may
        # run for months: keep the newest few instead of every request.
        testbed.log_limit(RUNNER_LOG_RECORDS)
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
        from . import faults

        camera = faults.VirtualCamera(testbed, dev)
        faults._set_plugged(camera)
        periods = {kind: every for kind in faults.KINDS
                   if (every := getattr(args, f"{kind}_every")) is not None}
        schedule = faults.FaultSchedule(camera, periods, args.random_faults, args.seed, args.off_for,
                                        args.hang_for)
        schedule.start()
        try:
            if args.module is not None:
                status = run_module(args.module, args.args)
            else:
                status = run_program(args.program, args.args)
        finally:
            schedule.stop()
            faults._set_plugged(None)
        # Camera objects the program left behind release libusb now, before
        # the testbed goes away.
        gc.collect()
        if args.truth:
            write_truth(testbed, dev, args.truth)
        return status
    finally:
        gc.collect()
        release_camera_system()
        testbed.stop()


if __name__ == "__main__":
    sys.exit(main())
