#!/usr/bin/env bash
# Tests the virtual camera the way a user gets it: its source distribution
# builds (the wheel is built from it) and carries the model, and both wheels
# (vorla_thermal_camera and vorla_thermal_camera_virtual) installed into a
# fresh virtual environment, nothing of the source tree on the path, and the
# unchanged examples/stream_hottest_point.py run by one command,
#   vorla-virtual-camera run --truth truth.jsonl stream_hottest_point.py
# whose output must show real temperatures and the hot spot where the
# camera's ground truth says. Then, with umockdev's preload library hidden
# (a private mount namespace; needs root), the command must say how to
# install umockdev. Run by scripts/test-wheel.sh after the module's wheel.
set -euo pipefail
cd "$(dirname "$0")/.."

ls wheelhouse/vorla_thermal_camera-*-cp312-cp312-*_"$(uname -m)".whl >/dev/null 2>&1 || scripts/build-wheel.sh
fail() { echo "test-virtual-wheel: $*" >&2; exit 1; }
# Builds the source distribution and the wheel from it.
scripts/build-virtual-wheel.sh
# The source distribution carries the model itself, as files, not as a link
# to a folder it does not hold.
SDIST=$(ls wheelhouse/vorla_thermal_camera_virtual-*.tar.gz)
MEMBERS=$(tar tvzf "$SDIST")
for member in vcam/CMakeLists.txt vcam/include/vcam.h vcam/src/testbed.cpp vcam/python/vcam.py \
    vcam/python/vorla_thermal_camera_virtual/runner.py; do
  grep -q " vorla_thermal_camera_virtual-[0-9.]*/$member\$" <<<"$MEMBERS" \
    || fail "the source distribution lacks $member"
done
if grep -q '^l' <<<"$MEMBERS"; then fail "the source distribution holds links"; fi
REPO=$PWD
WORK=$REPO/build/virtual-wheel-test
rm -rf "$WORK"
mkdir -p "$WORK/user"
# The module's wheel for CPython 3.12 (the others are tested by scripts/test-wheel.sh).
PY=""
for candidate in "${PYTHON:-}" python3.12 "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12*/bin/python3.12 \
    /usr/bin/python3.12; do
  [ -n "$candidate" ] || continue
  if "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1; then
    PY=$candidate
    break
  fi
done
[ -n "$PY" ] || fail "Python 3.12 is needed (set PYTHON=...)"
"$PY" -m venv "$WORK/venv"
"$WORK/venv/bin/python" -m pip install -q wheelhouse/vorla_thermal_camera-*-cp312-cp312-*_"$(uname -m)".whl \
  wheelhouse/vorla_thermal_camera_virtual-*_"$(uname -m)".whl

# The user's directory: their program and nothing else.
cp examples/stream_hottest_point.py "$WORK/user/"
cd "$WORK/user"
status=0
env -u VCAM_LIBRARY -u LD_PRELOAD -u PYTHONPATH PATH="$WORK/venv/bin:$PATH" \
  vorla-virtual-camera run --truth truth.jsonl stream_hottest_point.py >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] || { cat out.txt err.txt >&2; fail "the command failed with status $status"; }
"$WORK/venv/bin/python" - <<'PY' || { cat out.txt err.txt >&2; fail "the output is not what the camera sent"; }
import json
import re
import sys
from pathlib import Path

import vorla_thermal_camera_virtual.vcam as vcam

site = Path(vcam.__file__).resolve().parent
assert "site-packages" in str(site), site
assert vcam.library_path() == site / "libvcam.so", vcam.library_path()
assert not any("/vcam/python" in p for p in sys.path)

out = Path("out.txt").read_text()
assert "camera: 256x384 at 25 fps" in out, out
points = [(int(x), int(y), float(c)) for x, y, c in
          re.findall(r"hottest point: \(\s*(\d+),\s*(\d+)\)\s+(-?\d+\.\d+) C", out)]
assert len(points) >= 50, f"only {len(points)} frames in five seconds"
truth = [json.loads(line) for line in Path("truth.jsonl").read_text().splitlines()]
# The room scene's mug: 60.0 C at its hottest pixel, sliding along the
# table; the pixel jitters with the sensor's noise, so each line must name a
# frame the camera sent: its hot spot and that frame's own hottest value.
sent = {(t["spot_x"], t["spot_y"], f"{t['spot_raw'] / 64 - 273.15:.2f}")
        for t in truth if t["temperature_mode"]}
assert all(abs(float(c) - 60.0) <= 0.17 for _, _, c in sent), "the mug is not at 60 C"
def was_sent(p): return (p[0], p[1], f"{p[2]:.2f}") in sent
# Frames sent before the camera switched to temperatures carry the picture
# in both halves; the module drops them, but a frame on its way at the
# switch may still come once.
leading = next(k for k, p in enumerate(points) if was_sent(p))
assert leading == 0 or (any(not t["temperature_mode"] for t in truth) and len(set(points[:leading])) == 1
                        and leading <= 60), points[:leading]
points = points[leading:]
for point in points:
    assert was_sent(point), point
assert len({x for x, _, _ in points}) >= 5, "the mug did not move"
assert "virtual thermal camera plugged in" in Path("err.txt").read_text()
print(f"test-virtual-wheel: {len(points)} frames, hot spot at the truth's mug, "
      f"x from {min(p[0] for p in points)} to {max(p[0] for p in points)}")
PY

# The camera's controls and the doctor, from the installed wheel alone, run
# from the user's empty folder as the README says. The spot scene has no
# sensor noise, so the camera's own maximum and the frame's agree exactly.
mkdir -p "$WORK/empty"
cd "$WORK/empty"
status=0
env -u VCAM_LIBRARY -u LD_PRELOAD -u PYTHONPATH PATH="$WORK/venv/bin:$PATH" \
  vorla-virtual-camera run --scene spot -m vorla_thermal_camera_controls.examples.camera_controls --hot \
  >controls.txt 2>controls-err.txt || status=$?
[ "$status" -eq 0 ] || { cat controls.txt controls-err.txt >&2; fail "camera_controls failed with status $status"; }
for expected in "camera: serial SN-0000042, part PN-VORLA-TC256" "low gain (hot objects)" \
    "emissivity 0.953" "camera's own: hottest  60.01 C" "from the frame: hottest  60.01 C"; do
  grep -qF "$expected" controls.txt || { cat controls.txt controls-err.txt >&2; fail "camera_controls: no '$expected'"; }
done
status=0
env -u VCAM_LIBRARY -u LD_PRELOAD -u PYTHONPATH PATH="$WORK/venv/bin:$PATH" \
  vorla-virtual-camera run "$WORK/venv/bin/vorla-thermal-doctor" >doctor.txt 2>doctor-err.txt || status=$?
[ "$status" -eq 0 ] && grep -q "the camera opened and sent a 256x384 frame" doctor.txt \
  || { cat doctor.txt doctor-err.txt >&2; fail "the doctor did not find the camera working (status $status)"; }
echo "test-virtual-wheel: camera_controls and vorla-thermal-doctor ran from the wheel"
cd "$WORK/user"

# Without umockdev the command must say how to get it.
PRELOAD=$("$WORK/venv/bin/python" -c 'from vorla_thermal_camera_virtual.runner import find_preload; print(find_preload())')
export WORK PRELOAD
status=0
unshare --mount sh -c '
  mount --bind /dev/null "$PRELOAD"
  env -u LD_PRELOAD "$WORK/venv/bin/vorla-virtual-camera" run stream_hottest_point.py' >out2.txt 2>err2.txt || status=$?
[ "$status" -eq 3 ] || { cat out2.txt err2.txt >&2; fail "without umockdev: status $status, not 3"; }
grep -q "apt install umockdev" err2.txt || { cat err2.txt >&2; fail "without umockdev: no install hint"; }
[ ! -s out2.txt ] || fail "without umockdev the program ran anyway"
echo "test-virtual-wheel: without umockdev: $(cat err2.txt)"
