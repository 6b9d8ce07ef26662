#!/usr/bin/env bash
# Proves the wheels users install: builds and repairs them
# (scripts/build-wheel.sh), one for each CPython version this machine has an
# interpreter of (pyenv, the PATH; the versions are those of
# scripts/build-wheel.sh --all), and for each: installs it into a fresh
# virtual environment outside the checkout, checks that the module's run
# path is $ORIGIN/vorla_thermal_camera.libs and that libusb resolves from
# there, then runs the Python tests against the installed wheel with the
# system's libusb-1.0 hidden (a private mount namespace puts an empty file
# over it; needs root). Only the virtual camera library, which is test
# equipment and not part of the wheel, gets its own copy of the system libusb.
# NumPy: the oldest release the wheels accept (1.26) under CPython 3.11, the
# newest under the others (2.x).
#
# The whole suite runs under CPython 3.12; under the other versions the
# part where the interpreter and NumPy meet the module (its surface and
# version gate, the camera object and its frames, temperature analysis,
# conversions, controls, doctor, the installed C interface and the examples),
# which costs about a minute each; --full runs the whole suite under every
# version (by hand: several minutes more each).
#
#   scripts/test-wheel.sh                   every version found
#   scripts/test-wheel.sh 3.11 3.13         only these
#   scripts/test-wheel.sh --full [3.X ...]  the whole suite under each
#
# Expects the CMake test build of scripts/test.sh (build/cpp) to exist.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "test-wheel: $*" >&2; exit 1; }

# The wheel of this machine's architecture, the only one it can install; the
# tag `ldconfig -p` gives this architecture's libraries.
ARCH=$(uname -m)
case "$ARCH" in
  x86_64) LDCONFIG_TAG=x86-64 ;;
  aarch64) LDCONFIG_TAG=AArch64 ;;
  *) fail "no wheel for $ARCH" ;;
esac
# The versions to test: those named, or every version a wheel is built for
# whose interpreter this machine has.
source scripts/steps.sh
source scripts/python-headers.sh
ALL_PYTHONS=($(sed -n 's/^ALL_PYTHONS=(\(.*\))$/\1/p' scripts/build-wheel.sh))
((${#ALL_PYTHONS[@]})) || fail "cannot read the versions from scripts/build-wheel.sh"
declare -A INTERPRETER
FULL=0
if [ "${1:-}" = --full ]; then FULL=1; shift; fi
VERSIONS=("$@")
# What the versions other than 3.12 run, unless --full.
INTERPRETER_TESTS=(test_module_entry.py test_version_gate.py test_camera_object.py
                   test_temperature_analysis.py test_conversion.py test_controls.py test_doctor.py
                   test_c_interface_install.py test_examples_for_wheel_users.py)
if ((${#VERSIONS[@]} == 0)); then
  for version in "${ALL_PYTHONS[@]}"; do
    _python_headers_local "$version" >/dev/null && VERSIONS+=("$version")
  done
fi
for version in "${VERSIONS[@]}"; do
  for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$version".*/bin/"python$version" "python$version" \
      "/usr/bin/python$version"; do
    if "$candidate" -c "import sys, venv, ensurepip; assert '%d.%d' % sys.version_info[:2] == '$version'" >/dev/null 2>&1; then
      INTERPRETER[$version]=$(command -v "$candidate" || echo "$candidate")
      break
    fi
  done
  [ -n "${INTERPRETER[$version]:-}" ] || fail "no CPython $version with venv on this machine"
done
echo "test-wheel: CPython ${VERSIONS[*]}: $(for v in "${VERSIONS[@]}"; do printf '%s ' "${INTERPRETER[$v]}"; done)"

# Both kinds of wheel go to wheelhouse/, and building one must leave the
# other there in either order: the virtual camera's is built first here, the
# module's after it. scripts/test-virtual-wheel.sh at the end builds the
# virtual camera's again, after the module's (the README's order), and
# installs both.
scripts/build-virtual-wheel.sh
VIRTUAL_WHEEL=$(ls wheelhouse/vorla_thermal_camera_virtual-*_"$ARCH".whl)
PYTHON_ARGS=()
for version in "${VERSIONS[@]}"; do PYTHON_ARGS+=(--python "$version"); done
scripts/build-wheel.sh "$ARCH" "${PYTHON_ARGS[@]}"
[ -f "$VIRTUAL_WHEEL" ] || fail "building the module's wheel removed $VIRTUAL_WHEEL"

SYSTEM_LIBUSB=$(readlink -f "$(ldconfig -p | awk -v tag="$LDCONFIG_TAG" '/libusb-1\.0\.so\.0 / && (index($0, "," tag ")") || index($0, "," tag ",")) {print $NF; exit}')")
VCAM="$PWD/build/cpp/vcam/libvcam.so"
# Every environment lives outside the checkout, so that nothing of the
# source tree can stand in for what the wheel installed.
TEST_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/vorla-wheel-test.XXXXXX")
trap 'rm -rf "$TEST_ROOT"' EXIT
mkdir -p "$TEST_ROOT/vcam-libs"
cp "$SYSTEM_LIBUSB" "$TEST_ROOT/vcam-libs/libusb-1.0.so.0"

# suite_on VERSION: the wheel of that version, installed and tested.
suite_on() {
  local version=$1 tag="cp${1/./}" wheel work site module level numpy
  wheel=$(ls wheelhouse/vorla_thermal_camera-*-"$tag-$tag"-*_"$ARCH".whl)
  # Installable wherever glibc is 2.28 or newer (Debian 10, Ubuntu 18.10, RHEL 8 on).
  [[ "$(basename "$wheel")" =~ -manylinux_2_([0-9]+)_${ARCH}\.whl$ ]] && ((BASH_REMATCH[1] <= 28)) \
    || fail "$wheel is not tagged manylinux_2_28_$ARCH or older"
  work=$TEST_ROOT/$version
  "${INTERPRETER[$version]}" -m venv "$work/venv"
  numpy="numpy>=2"
  [ "$version" != 3.11 ] || numpy="numpy==1.26.*"
  "$work/venv/bin/python" -m pip install -q "$wheel[test,examples]" "$numpy"
  echo "test-wheel: CPython $version: $(basename "$wheel") installed with NumPy $("$work/venv/bin/python" -c 'import numpy; print(numpy.__version__)')"

  site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
  module=$(ls "$site"/vorla_thermal_camera.cpython-"${version/./}"-*.so)
  readelf -d "$module" | grep -E '\((RUNPATH|RPATH)\).*\[\$ORIGIN/vorla_thermal_camera\.libs\]' \
    || fail "the module's run path is not \$ORIGIN/vorla_thermal_camera.libs"
  ldd "$module" | grep -E "libusb.* => $site/vorla_thermal_camera\.libs/" \
    || fail "libusb does not resolve from vorla_thermal_camera.libs"
  if readelf -d "$module" | grep -q 'NEEDED.*\[libusb-1\.0\.so'; then
    fail "the module still needs the system libusb"
  fi
  # The level its vector kernels chose here; tests/python/test_vector_level.py,
  # run below, fails unless it is the highest /proc/cpuinfo shows.
  level=$("$work/venv/bin/python" -c 'import ctypes, sys
lib = ctypes.CDLL(sys.argv[1]); lib.vorla_vector_level.restype = ctypes.c_char_p
print(lib.vorla_vector_level().decode())' "$module")
  echo "test-wheel: CPython $version: the installed module's vector kernels run at level $level"

  local start=$SECONDS result=0 tests=()
  if ((FULL == 0)) && [ "$version" != 3.12 ]; then
    tests=("${INTERPRETER_TESTS[@]/#/tests/python/}")
    echo "test-wheel: CPython $version: the interpreter's part of the suite (${INTERPRETER_TESTS[*]})"
  fi
  TESTS="${tests[*]}" WORK=$work TEST_ROOT=$TEST_ROOT VCAM=$VCAM SYSTEM_LIBUSB=$SYSTEM_LIBUSB unshare --mount sh -euc '
    mount --bind /dev/null "$SYSTEM_LIBUSB"
    # Nothing outside the wheel may provide libusb to the module now.
    if "$WORK/venv/bin/python" -c "import ctypes; ctypes.CDLL(\"libusb-1.0.so.0\")" 2>/dev/null; then
      echo "test-wheel: the system libusb is still loadable" >&2; exit 1
    fi
    # The wheel'"'"'s libusb is built without udev: it learns of a device
    # plugged in after a context was made only from the kernel'"'"'s netlink
    # uevents, which umockdev does not emulate, so this step is also the run
    # without hotplug events: the replug cases pass because the SDK lists and
    # finds cameras in a fresh context while none is open.
    LD_LIBRARY_PATH="$TEST_ROOT/vcam-libs" VCAM_LIBRARY="$VCAM" \
    LD_PRELOAD="libumockdev-preload.so.0" \
      "$WORK/venv/bin/python" -m pytest -q -p no:cacheprovider $TESTS
  ' || result=$?
  echo "test-wheel: CPython $version: the suite on the installed wheel took $((SECONDS - start)) s"
  return $result
}

status=0
for version in "${VERSIONS[@]}"; do
  suite_on "$version" || { echo "test-wheel: FAILED on CPython $version" >&2; status=1; }
done
((status == 0)) || exit 1

# The fix the wheel's libusb carries: the abort of libusb 1.0.26 before, not after.
scripts/test-libusb-fix.sh

# The virtual camera's wheel, installed beside this one as a user would.
scripts/test-virtual-wheel.sh
