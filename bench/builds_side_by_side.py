#!/usr/bin/env python3
"""The source build and the shipped wheel, measured in one run, side by side.

Runs bench/analysis_vs_numpy.py and bench/convert_vs_opencv.py once with
each build's interpreter, the builds taking turns, and prints one table of
their ratios (ours / NumPy's or OpenCV's time; below 1.0 means ours is
faster) next to the targets. Each ratio is taken within one process, so the
load of a shared machine falls on both of its sides.

By default the builds are the source build in .venv (scripts/setup.sh) and
the wheel as scripts/test-wheel.sh installs it (build/wheel-test/venv):
    .venv/bin/python bench/builds_side_by_side.py
    .venv/bin/python bench/builds_side_by_side.py --build gcc=.venv/bin/python --build wheel=/path/venv/bin/python
Not a test: it only measures and prints.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_BUILDS = [f"source build (GCC)={ROOT}/.venv/bin/python",
                  f"wheel (Zig clang)={ROOT}/build/wheel-test/venv/bin/python"]
BENCHES = ["analysis_vs_numpy.py", "convert_vs_opencv.py"]


def run(python, bench, out_dir, label):
    path = os.path.join(out_dir, f"{len(os.listdir(out_dir))}.json")
    print(f"--- {label}: {bench}", flush=True)
    # Started from the benchmark's directory, so that nothing of the source
    # tree stands in for the installed module.
    subprocess.run([python, os.path.join(HERE, bench), "--json", path], check=True, cwd=HERE)
    with open(path) as f:
        return json.load(f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", action="append", metavar="LABEL=PYTHON",
                        help="a build to measure: a label and its interpreter (repeatable)")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in (args.build or DEFAULT_BUILDS)]
    for label, python in builds:
        if not os.access(python, os.X_OK):
            sys.exit(f"{label}: no interpreter at {python}")

    results = {label: {} for label, _ in builds}
    with tempfile.TemporaryDirectory() as out_dir:
        for bench in BENCHES:
            for label, python in builds:
                results[label][bench] = run(python, bench, out_dir, label)

    labels = [label for label, _ in builds]
    print()
    for label in labels:
        first = results[label][BENCHES[0]]
        print(f"{label}: {first['module']} (vector level {first['vector_level']})")
    width = max(16, *(len(l) for l in labels))
    header = f"{'case':<18}{'size':>11}" + "".join(f"{l:>{width + 2}}" for l in labels) + f"{'target':>9}"
    print(header)
    missed = []
    for bench in BENCHES:
        for index, row in enumerate(results[labels[0]][bench]["rows"]):
            line = f"{row['case']:<18}{row['size']:>11}"
            for label in labels:
                other = results[label][bench]["rows"][index]
                ratio = other["ratio"]
                line += f"{ratio:>{width + 2}.3f}"
                if row["target"] is not None and ratio > row["target"]:
                    missed.append(f"{label}: {row['case']} {row['size']}")
            target = f"<={row['target']:g}" if row["target"] is not None else ""
            print(line + f"{target:>9}")
    print("all targets met" if not missed else "targets missed: " + "; ".join(missed))


if __name__ == "__main__":
    main()
