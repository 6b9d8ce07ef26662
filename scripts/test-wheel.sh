#!/usr/bin/env bash
# Proves the wheel users install: builds and repairs it (scripts/build-wheel.sh),
# installs it into a fresh virtual environment, checks that the module's run
# path is $ORIGIN/vorla_thermal_camera.libs and that libusb resolves from
# there, then runs the Python tests against the installed wheel with the
# system's libusb-1.0 hidden (a private mount namespace puts an empty file
# over it; needs root). Only the virtual camera library, which is test
# equipment and not part of the wheel, gets its own copy of the system libusb.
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
# Both wheels go to wheelhouse/, and building one must leave the other there
# in either order: the virtual camera's is built first here, the module's
# after it. scripts/test-virtual-wheel.sh at the end builds the virtual
# camera's again, after the module's (the README's order), and installs both.
scripts/build-virtual-wheel.sh
VIRTUAL_WHEEL=$(ls wheelhouse/vorla_thermal_camera_virtual-*_"$ARCH".whl)
scripts/build-wheel.sh "$ARCH"
[ -f "$VIRTUAL_WHEEL" ] || fail "building the module's wheel removed $VIRTUAL_WHEEL"
WHEEL=$(ls wheelhouse/vorla_thermal_camera-*_"$ARCH".whl)
# Installable wherever glibc is 2.28 or newer (Debian 10, Ubuntu 18.10, RHEL 8 on).
[[ "$(basename "$WHEEL")" =~ -manylinux_2_([0-9]+)_${ARCH}\.whl$ ]] && ((BASH_REMATCH[1] <= 28)) \
  || { echo "test-wheel: $WHEEL is not tagged manylinux_2_28_$ARCH or older" >&2; exit 1; }
WORK=build/wheel-test
rm -rf "$WORK"
mkdir -p "$WORK/vcam-libs"
PY=$(.venv/bin/python -c 'import sys; print(sys._base_executable)')
"$PY" -m venv "$WORK/venv"
"$WORK/venv/bin/python" -m pip install -q "$WHEEL[test,examples]"

SITE=$("$WORK/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
MODULE=$(ls "$SITE"/vorla_thermal_camera.cpython-*.so)
readelf -d "$MODULE" | grep -E '\((RUNPATH|RPATH)\).*\[\$ORIGIN/vorla_thermal_camera\.libs\]' \
  || fail "the module's run path is not \$ORIGIN/vorla_thermal_camera.libs"
ldd "$MODULE" | grep -E "libusb.* => $SITE/vorla_thermal_camera\.libs/" \
  || fail "libusb does not resolve from vorla_thermal_camera.libs"
if readelf -d "$MODULE" | grep -q 'NEEDED.*\[libusb-1\.0\.so'; then
  fail "the module still needs the system libusb"
fi
# The level its vector kernels chose here; tests/python/test_vector_level.py,
# run below, fails unless it is the highest /proc/cpuinfo shows.
LEVEL=$("$WORK/venv/bin/python" -c 'import ctypes, sys
lib = ctypes.CDLL(sys.argv[1]); lib.vorla_vector_level.restype = ctypes.c_char_p
print(lib.vorla_vector_level().decode())' "$MODULE")
echo "test-wheel: the installed module's vector kernels run at level $LEVEL"

SYSTEM_LIBUSB=$(readlink -f "$(ldconfig -p | awk -v tag="$LDCONFIG_TAG" '/libusb-1\.0\.so\.0 / && (index($0, "," tag ")") || index($0, "," tag ",")) {print $NF; exit}')")
cp "$SYSTEM_LIBUSB" "$WORK/vcam-libs/libusb-1.0.so.0"
VCAM="$PWD/build/cpp/vcam/libvcam.so"
export WORK VCAM SYSTEM_LIBUSB
unshare --mount sh -euc '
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
  LD_LIBRARY_PATH="$PWD/$WORK/vcam-libs" VCAM_LIBRARY="$VCAM" \
  LD_PRELOAD="libumockdev-preload.so.0" \
    "$WORK/venv/bin/python" -m pytest -q -p no:cacheprovider
'

# The fix the wheel's libusb carries: the abort of libusb 1.0.26 before, not after.
scripts/test-libusb-fix.sh

# The virtual camera's wheel, installed beside this one as a user would.
scripts/test-virtual-wheel.sh
