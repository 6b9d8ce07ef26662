#!/usr/bin/env bash
# The Python layer on 64-bit ARM, on an x86-64 machine: Debian 12's arm64
# CPython 3.11 and NumPy (unpacked by scripts/aarch64-libs.sh, not
# installed) run under qemu-aarch64-static; the module is cross-compiled for
# it in the aarch64 test build (build/aarch64/cpp, whose layers
# scripts/test-aarch64.sh compiled already: only the binding is added),
# installed as pip lays it out, and a part of the Python suite runs against
# the aarch64 virtual camera. Then the Python digests (tests/aarch64/python_digests.py)
# of frames and of the module's analysis, natively and under emulation, must
# be identical.
#
# The part of the suite: the module's surface (test_module_entry), the
# camera object streaming in both modes and its frame reader
# (test_camera_object), temperature analysis (test_temperature_analysis),
# the companion's controls (test_controls) and the doctor (test_doctor).
# Left to the native runs: the gallery of misbehaving cameras and unplugs
# (their C/C++ halves run under emulation in scripts/test-aarch64.sh), the
# live view (OpenCV), mypy over the stubs and examples, the C interface's
# install check (compiles with the build machine's compiler), the version
# gate (needs the other versions' interpreters) and the virtual camera's
# command; none of them has code that depends on the processor.
#
#   scripts/test-aarch64-python.sh              the module built here by GCC
#   scripts/test-aarch64-python.sh WHEEL.whl    an ARM wheel for CPython 3.11
#                                               instead (scripts/build-wheel.sh
#                                               aarch64 --python 3.11; by hand)
#
# Expects the native test build and .venv of scripts/test.sh (build/cpp);
# builds build/aarch64/cpp itself when scripts/test-aarch64.sh has not.
# Prints one line per step; the steps' output goes to
# build/logs/test-aarch64-python.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
steps_begin test-aarch64-python

source scripts/aarch64-libs.sh
aarch64_libs

ROOT=$PWD/build/aarch64
BUILD=$ROOT/cpp
SITE=$ROOT/python-site
PY_VERSION=3.11
PY_ROOT=$AARCH64_LIBS/usr
# umockdev's preload by name: the emulated loader finds the arm64 one on its
# search path, and a native program the tests start (a shell, the
# interpreter's own wrapper below) the machine's, as in the native suite.
PRELOAD=libumockdev-preload.so.0
start=$SECONDS

WHEEL=${1:-}
if [ -n "$WHEEL" ]; then
  [[ "$(basename "$WHEEL")" == *-cp311-cp311-*_aarch64.whl ]] \
    || { echo "test-aarch64-python: $WHEEL is not a CPython 3.11 wheel for aarch64" >&2; exit 2; }
fi

# pybind11's CMake files, kept inside the build folder.
[ -d "$ROOT/pytools/pybind11" ] ||
  step "fetching pybind11's CMake files into build/aarch64/pytools" \
    .venv/bin/python -m pip install -q --target "$ROOT/pytools" "pybind11>=3,<4"
step "configuring the aarch64 build with the module for CPython $PY_VERSION" \
  cmake -S . -B "$BUILD" -G Ninja -DVORLA_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/tests/aarch64/toolchain.cmake" -DVORLA_AARCH64_LIBS="$AARCH64_LIBS" \
        -DVORLA_BUILD_MODULE=ON -DPython_EXECUTABLE="$(command -v python3)" \
        -Dpybind11_DIR="$ROOT/pytools/pybind11/share/cmake/pybind11" \
        "-DVORLA_PYTHON_INCLUDE_DIR=$PY_ROOT/include/python$PY_VERSION;$PY_ROOT/include" \
        -DPYTHON_MODULE_EXTENSION=".cpython-${PY_VERSION/./}-aarch64-linux-gnu.so"
step "cross-compiling the module (and what the virtual camera needs)" \
  cmake --build "$BUILD" --parallel 2 --target vorla_thermal_camera vcam
rm -rf "$SITE"
if [ -n "$WHEEL" ]; then
  # A wheel is a zip file laid out as pip installs it (the command scripts
  # aside, which these tests do not run).
  step "unpacking $(basename "$WHEEL") into build/aarch64/python-site" \
    python3 -m zipfile -e "$WHEEL" "$SITE"
else
  step "installing the module as pip lays it out into build/aarch64/python-site" \
    cmake --install "$BUILD" --prefix "$SITE"
fi
MODULE=$(ls "$SITE"/vorla_thermal_camera.cpython-*-aarch64-linux-gnu.so)
readelf -h "$MODULE" | grep -q 'Machine: *AArch64$' || { echo "test-aarch64-python: $MODULE is not an aarch64 file" >&2; exit 1; }

# The interpreter as a program of its own: the tests start it again
# (sys.executable) for what must run in a fresh process. The loader gives it
# its own path as argv[0], so sys.executable names this script; PYTHONHOME
# points it at the unpacked standard library, and Debian's site module then
# adds the unpacked dist-packages (NumPy, pytest).
PYTHON=$ROOT/bin/python$PY_VERSION
mkdir -p "$ROOT/bin"
cat >"$PYTHON" <<EOF
#!/bin/sh
PYTHONHOME='$PY_ROOT' exec qemu-aarch64-static /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 \\
  --library-path '$AARCH64_SEARCH_PATH' --argv0 "\$0" '$PY_ROOT/bin/python$PY_VERSION' "\$@"
EOF
chmod +x "$PYTHON"
step "checking the emulated interpreter: CPython $PY_VERSION on aarch64 with NumPy" \
  "$PYTHON" -c "import platform, sys, numpy; assert platform.machine() == 'aarch64', platform.machine(); \
assert sys.version_info[:2] == tuple(map(int, '$PY_VERSION'.split('.'))); print(sys.version, numpy.__version__)"

status=0
TESTS=(tests/python/test_module_entry.py tests/python/test_camera_object.py
       tests/python/test_temperature_analysis.py tests/python/test_controls.py tests/python/test_doctor.py)
echo "test-aarch64-python: the Python suite's ARM part under qemu-aarch64-static (${TESTS[*]##*/})"
suite_start=$SECONDS
# Two cases count what happens in a stretch of real time (frames read while
# the shutter holds the picture for half a second; commands answered while
# 25 frames stream), which emulation slows several times over; their
# threads and frames are the same on every processor and they run natively.
CONTROLS=tests/python/test_controls.py
PYTHONPATH="$SITE" VCAM_LIBRARY="$BUILD/vcam/libvcam.so" LD_PRELOAD="$PRELOAD" \
  "$PYTHON" -m pytest -q -p no:cacheprovider "${TESTS[@]}" \
    --deselect "$CONTROLS::test_the_shutter_freezes_the_room_scene" \
    --deselect "$CONTROLS::test_commands_while_frames_stream_keep_frames_whole_and_in_order" || status=1
echo "test-aarch64-python: the emulated Python suite took $((SECONDS - suite_start)) s"

# The same digests on both architectures.
NATIVE_BUILD=build/cpp
[ -f "$NATIVE_BUILD/vcam/libvcam.so" ] ||
  step "building the native virtual camera" cmake --build "$NATIVE_BUILD" --target vcam
VCAM_LIBRARY="$PWD/$NATIVE_BUILD/vcam/libvcam.so" LD_PRELOAD="libumockdev-preload.so.0" \
  .venv/bin/python tests/aarch64/python_digests.py >"$ROOT/python-digests.x86_64" || status=1
PYTHONPATH="$SITE" VCAM_LIBRARY="$BUILD/vcam/libvcam.so" LD_PRELOAD="$PRELOAD" \
  "$PYTHON" tests/aarch64/python_digests.py >"$ROOT/python-digests.aarch64" || status=1
if [ -s "$ROOT/python-digests.x86_64" ] && diff -u "$ROOT/python-digests.x86_64" "$ROOT/python-digests.aarch64"; then
  echo "test-aarch64-python: $(wc -l <"$ROOT/python-digests.x86_64") Python digests (frames, statistics, hot spot, point, rectangle, Celsius) identical on x86-64 and aarch64"
else
  echo "test-aarch64-python: FAILED: the Python digests differ between x86-64 and aarch64 (above)" >&2
  status=1
fi
echo "test-aarch64-python: took $((SECONDS - start)) s"
exit $status
