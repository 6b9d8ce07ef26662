#!/usr/bin/env python3
"""Checks that calls inside the UVC layer's stream path run downwards only.

Every file of uvc/src has a rank; a file may include, and call the exported
functions of, files of its own rank or below, never above. Headers must not
include each other in a cycle, whatever their ranks.

    check_uvc_layering.py UVC_SRC_DIR     check a tree; exit 1 with the arrows
    check_uvc_layering.py --self-test     show that the check catches faults
"""
import re
import sys
import tempfile
from pathlib import Path

# The stream path's order, highest first. A file not named here is a helper
# (rank 1): it may use the public headers and other helpers only, so a new
# file that reaches into the stream must be placed here first.
RANKS = {
    # The context: its exit closes the devices still open.
    "context.cpp": 6,
    # Users of streams: close a device's streams, read a stream's state.
    "device_close.cpp": 5,
    "still.cpp": 5,
    # The owner: a stream's lifetime, state, threads and end.
    "stream.cpp": 4,
    "stream_events.cpp": 4,
    "stream_frames.cpp": 4,
    "stream_state.cpp": 4,
    "stream_end.cpp": 4,
    "stream_private.h": 4,
    "stream_internal.h": 4,
    # Payload assembly: hands completed frames to the hand-over below it.
    "payload.cpp": 3,
    "payload.h": 3,
    # The hand-over of frames, and the transfer slots.
    "delivery.cpp": 2,
    "delivery.h": 2,
    "transfers.cpp": 2,
    "transfers.h": 2,
}
HELPER_RANK = 1

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# A function definition at namespace level: return type and name at the
# start of a line, the parameter list, and a body.
DEFINITION = re.compile(r"^(?!namespace\b|struct\b|class\b|extern\b)[A-Za-z_][\w:<>,\s\*&]*?"
                        r"\b([A-Za-z_]\w*)\s*\([^;{]*\)\s*(?:const\s*)?\{", re.M)
# A file's own helpers: `namespace {` to its closing `}  // namespace`.
ANONYMOUS = re.compile(r"^namespace \{\n.*?^\}  // namespace\n", re.M | re.S)
COMMENTS = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def rank_of(name):
    return RANKS.get(name, HELPER_RANK)


def check(src):
    """Returns the faults of the tree in `src` as lines of text."""
    raw = {p.name: p.read_text() for p in sorted(src.iterdir()) if p.suffix in (".cpp", ".h")}
    files = {name: COMMENTS.sub("", text) for name, text in raw.items()}
    faults = [f"{name}: named in the table but not in {src}" for name in RANKS if name not in files]

    includes = {name: [i for i in INCLUDE.findall(text) if i in files]
                for name, text in files.items()}
    for name, targets in includes.items():
        for target in targets:
            if rank_of(target) > rank_of(name):
                faults.append(f"{name} (rank {rank_of(name)}) includes {target} "
                              f"(rank {rank_of(target)})")

    # Functions a .cpp file defines for others (not its own helpers): a
    # lower file that calls one calls upwards, whatever header declared it.
    defined_in = {}
    for name, text in raw.items():
        if name.endswith(".cpp"):
            for function in DEFINITION.findall(COMMENTS.sub("", ANONYMOUS.sub("", text))):
                defined_in[function] = name
    for name, text in files.items():
        for function, home in defined_in.items():
            if rank_of(home) > rank_of(name) and re.search(rf"\b{function}\s*\(", text):
                faults.append(f"{name} (rank {rank_of(name)}) uses {function} of {home} "
                              f"(rank {rank_of(home)})")

    # Header cycles: a depth-first walk over the include graph.
    state = {}

    def walk(name, path):
        state[name] = "open"
        for target in includes.get(name, []):
            if state.get(target) == "open":
                cycle = path[path.index(target):] + [target]
                faults.append("include cycle: " + " -> ".join(cycle))
            elif target not in state:
                walk(target, path + [target])
        state[name] = "done"

    for name in files:
        if name not in state:
            walk(name, [name])
    return faults


def self_test():
    """Runs the check on small trees with one fault each; True when it finds
    exactly the faults planted, and none in the clean tree."""
    clean = {
        "stream.cpp": '#include "stream_private.h"\nint uvc_stream_stop(UvcStreamHandle *s) {\n'
                      "  return 0;\n}\n",
        "stream_private.h": '#include "payload.h"\n#include "transfers.h"\n',
        "payload.h": '#include "delivery.h"\n',
        "payload.cpp": '#include "payload.h"\nvoid process_payload() { complete_frame(); }\n',
        "delivery.h": '#include "frame_buffers.h"\n',
        "delivery.cpp": '#include "delivery.h"\nvoid complete_frame() {}\n',
        "transfers.h": '#include "frame_buffers.h"\n',
        "transfers.cpp": '#include "transfers.h"\n',
        "frame_buffers.h": "#include <memory>\n",
        "device_handle.cpp": '#include "vorla_uvc.h"\n// uvc_stream_stop(devh) would be wrong here\n',
    }
    for name in RANKS:
        clean.setdefault(name, "\n")
    cases = [
        ("clean", {}, []),
        ("helper includes the owner's state",
         {"device_handle.cpp": '#include "stream_private.h"\n'},
         ["device_handle.cpp (rank 1) includes stream_private.h (rank 4)"]),
        ("hand-over includes the assembly",
         {"delivery.cpp": '#include "delivery.h"\n#include "payload.h"\n'},
         ["delivery.cpp (rank 2) includes payload.h (rank 3)"]),
        ("transfers call the stream back",
         {"transfers.cpp": '#include "transfers.h"\nvoid f() { uvc_stream_stop(nullptr); }\n'},
         ["transfers.cpp (rank 2) uses uvc_stream_stop of stream.cpp (rank 4)"]),
        ("header cycle inside one rank",
         {"frame_buffers.h": '#include "ring.h"\n', "ring.h": '#include "frame_buffers.h"\n'},
         ["include cycle: frame_buffers.h -> ring.h -> frame_buffers.h"]),
        ("a file of the table is gone", {"still.cpp": None},
         ["still.cpp: named in the table but not in"]),
    ]
    ok = True
    for title, change, expected in cases:
        with tempfile.TemporaryDirectory() as tmp:
            tree = dict(clean, **change)
            for name, text in tree.items():
                if text is not None:
                    (Path(tmp) / name).write_text(text)
            faults = check(Path(tmp))
        found = all(any(f.startswith(e) for f in faults) for e in expected)
        if not found or len(faults) != len(expected):
            ok = False
            print(f"FAIL {title}: expected {expected}, found {faults}")
        else:
            print(f"ok   {title}")
    return ok


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if len(argv) != 2:
        print(__doc__)
        return 2
    faults = check(Path(argv[1]))
    for fault in faults:
        print(fault)
    print(f"{len(faults)} arrows against the stream path's order" if faults
          else "uvc/src: every include and call runs downwards")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
