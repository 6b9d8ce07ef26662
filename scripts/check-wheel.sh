#!/usr/bin/env bash
# Checks a wheel of scripts/build-wheel.sh without installing it, so also
# one built for another architecture (64-bit ARM boards) than this machine:
#
#   scripts/check-wheel.sh aarch64        (default: this machine's architecture)
#   scripts/check-wheel.sh aarch64 3.11   (default: CPython 3.12's wheel)
#
# - file name and WHEEL metadata tagged cpXY-cpXY-manylinux_2_28_<arch>, and
#   Requires-Python ==X.Y.*;
# - the module named as CPython X.Y on <arch> imports it, and built for it
#   (the ELF machine);
# - libusb bundled in vorla_thermal_camera.libs/, named in the module's run
#   path, and no system libusb needed;
# - no file needs a glibc newer than 2.28;
# - the module exports the same symbols as the wheel of this machine's
#   architecture, when that one is in wheelhouse/ too;
# - for aarch64 on an x86-64 machine: the C example, compiled with the cross
#   compiler against the wheel's headers and pkg-config file and linked to
#   its shared object, streams from the virtual camera under qemu (the
#   camera from the virtual camera's aarch64 wheel in wheelhouse/, or else
#   from the aarch64 test build of scripts/test-aarch64.sh).
# Uses readelf for the rest, which reads the ELF files of every architecture.
set -euo pipefail
cd "$(dirname "$0")/.."

ARCH=${1:-$(uname -m)}
VERSION=${2:-3.12}
[[ "$VERSION" =~ ^3\.[0-9]+$ ]] || { echo "check-wheel: $VERSION is not a CPython version (3.X)" >&2; exit 2; }
TAG=cp${VERSION/./}
case "$ARCH" in
  x86_64) ELF_MACHINE="Advanced Micro Devices X86-64" ;;
  aarch64) ELF_MACHINE="AArch64" ;;
  *) echo "check-wheel: no wheel for $ARCH; the targets are x86_64 and aarch64" >&2; exit 2 ;;
esac
# CPython's extension suffix on Linux: its version and platform triplet.
MODULE_NAME=vorla_thermal_camera.cpython-${VERSION/./}-$ARCH-linux-gnu.so
GLIBC_FLOOR=2.28

fail() { echo "check-wheel: $*" >&2; exit 1; }
WHEEL=$(ls wheelhouse/vorla_thermal_camera-*-"$TAG-$TAG"-*_"$ARCH".whl 2>/dev/null) \
  || fail "no CPython $VERSION wheel for $ARCH in wheelhouse/ (scripts/build-wheel.sh $ARCH --python $VERSION)"
[ "$(wc -l <<<"$WHEEL")" = 1 ] || fail "more than one CPython $VERSION wheel for $ARCH: $WHEEL"
[[ "$(basename "$WHEEL")" == *-"$TAG-$TAG"-manylinux_2_28_"$ARCH".whl ]] \
  || fail "$WHEEL is not tagged $TAG-$TAG-manylinux_2_28_$ARCH"

WORK=build/check-wheel-$ARCH-$TAG
rm -rf "$WORK"
mkdir -p "$WORK"
python3 -m zipfile -e "$WHEEL" "$WORK"
TAGS=$(grep '^Tag: ' "$WORK"/vorla_thermal_camera-*.dist-info/WHEEL | sed 's/^Tag: //')
[ "$TAGS" = "$TAG-$TAG-manylinux_2_28_$ARCH" ] || fail "WHEEL metadata tags: $TAGS"
REQUIRES=$(sed -n 's/^Requires-Python: //p' "$WORK"/vorla_thermal_camera-*.dist-info/METADATA)
[ "$REQUIRES" = "==$VERSION.*" ] || fail "METADATA Requires-Python: $REQUIRES, not ==$VERSION.*"

MODULES=$(cd "$WORK" && ls vorla_thermal_camera.*.so)
[ "$MODULES" = "$MODULE_NAME" ] || fail "module file $MODULES; CPython $VERSION on $ARCH imports $MODULE_NAME"
MODULE=$WORK/$MODULE_NAME
readelf -h "$MODULE" | grep -q "Machine: *$ELF_MACHINE\$" || fail "$MODULE_NAME is not built for $ARCH"

LIBUSB=$(ls "$WORK"/vorla_thermal_camera.libs/libusb-1*.so* 2>/dev/null) || fail "libusb is not bundled"
readelf -h "$LIBUSB" | grep -q "Machine: *$ELF_MACHINE\$" || fail "the bundled libusb is not built for $ARCH"
readelf -d "$MODULE" | grep -Eq '\((RUNPATH|RPATH)\).*\[\$ORIGIN/vorla_thermal_camera\.libs\]' \
  || fail "the module's run path is not \$ORIGIN/vorla_thermal_camera.libs"
readelf -d "$MODULE" | grep -q "NEEDED.*\[$(basename "$LIBUSB")\]" \
  || fail "the module does not need the bundled $(basename "$LIBUSB")"
if readelf -d "$MODULE" | grep -q 'NEEDED.*\[libusb-1\.0\.so'; then fail "the module needs the system libusb"; fi

# The newest glibc symbol version any file of the wheel needs.
newest_glibc() { readelf -V --wide "$@" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n1; }
GLIBC=$(newest_glibc "$MODULE" "$LIBUSB")
[ "$(printf '%s\n%s\n' "$GLIBC" "$GLIBC_FLOOR" | sort -V | tail -n1)" = "$GLIBC_FLOOR" ] \
  || fail "a file needs glibc $GLIBC, newer than $GLIBC_FLOOR"

# Defined global symbols of default visibility: what the module exports.
exported() { readelf --dyn-syms --wide "$1" | awk '$5 != "LOCAL" && $6 == "DEFAULT" && $7 != "UND" && NF >= 8 {sub(/@.*/, "", $8); print $8}' | sort -u; }
exported "$MODULE" >"$WORK/exported.txt"
SYMBOLS=$(wc -l <"$WORK/exported.txt")
grep -qx PyInit_vorla_thermal_camera "$WORK/exported.txt" || fail "PyInit_vorla_thermal_camera is not exported"
NATIVE=$(uname -m)
if [ "$ARCH" != "$NATIVE" ] && NATIVE_WHEEL=$(ls wheelhouse/vorla_thermal_camera-*-"$TAG-$TAG"-*_"$NATIVE".whl 2>/dev/null); then
  rm -rf "$WORK/native" && mkdir -p "$WORK/native"
  python3 -m zipfile -e "$NATIVE_WHEEL" "$WORK/native"
  exported "$(ls "$WORK"/native/vorla_thermal_camera.*.so)" >"$WORK/exported-$NATIVE.txt"
  diff -u "$WORK/exported-$NATIVE.txt" "$WORK/exported.txt" >&2 \
    || fail "the module exports other symbols than the $NATIVE wheel's"
  echo "check-wheel: the same $SYMBOLS exported symbols as the $NATIVE wheel"
fi
echo "check-wheel: $(basename "$WHEEL"): $MODULE_NAME for $ARCH, $SYMBOLS exported symbols, newest glibc symbol $GLIBC, libusb bundled"

# The wheel's C interface at work on the target: the C example through the
# wheel's own shared object (its bundled libusb found by the run path), under
# qemu, against the virtual camera built for aarch64 by scripts/test-aarch64.sh.
if [ "$ARCH" = aarch64 ] && [ "$NATIVE" = x86_64 ]; then
  source scripts/steps.sh
  steps_begin check-wheel-aarch64
  source scripts/aarch64-libs.sh
  aarch64_libs
  # The virtual camera from its own aarch64 wheel when that is in wheelhouse/
  # (scripts/build-virtual-wheel.sh aarch64), so that both ARM wheels run
  # together; otherwise the aarch64 test build's.
  VCAM_LIB=build/aarch64/cpp/vcam/libvcam.so
  if VIRTUAL_WHEEL=$(ls wheelhouse/vorla_thermal_camera_virtual-*_aarch64.whl 2>/dev/null); then
    python3 -m zipfile -e "$VIRTUAL_WHEEL" "$WORK/virtual"
    VCAM_LIB=$WORK/virtual/vorla_thermal_camera_virtual/libvcam.so
    readelf -h "$VCAM_LIB" | grep -q "Machine: *$ELF_MACHINE\$" || fail "$VIRTUAL_WHEEL holds no aarch64 model"
  fi
  [ -f "$VCAM_LIB" ] || fail "no aarch64 virtual camera: run scripts/test-aarch64.sh first"
  PRELOAD=$AARCH64_LIBS/usr/lib/aarch64-linux-gnu/libumockdev-preload.so.0
  wheel_pkg_config() { PKG_CONFIG_PATH="$WORK/vorla_thermal_camera.pkgconfig" pkg-config "$@" vorla_thermal_camera; }
  read -ra CFLAGS <<<"$(wheel_pkg_config --cflags)"
  read -ra LIBS <<<"$(wheel_pkg_config --libs)"
  WARN=(-std=c11 -Wall -Wextra -Werror)
  aarch64-linux-gnu-gcc "${WARN[@]}" -Dmain=example_main "${CFLAGS[@]}" \
    -c examples/c/list_and_stream.c -o "$WORK/list_and_stream.o" || fail "the C example does not compile against the wheel's headers"
  aarch64-linux-gnu-gcc "${WARN[@]}" -I vcam/include tests/c_example/run_on_virtual_camera.c \
    "$WORK/list_and_stream.o" "${LIBS[@]}" "$VCAM_LIB" -Wl,-rpath,"$PWD/$(dirname "$VCAM_LIB")" \
    -Wl,-rpath-link,"$AARCH64_SEARCH_PATH" \
    -o "$WORK/list_and_stream" || fail "the C example does not link to the wheel's shared object"
  LD_PRELOAD="$PRELOAD" aarch64_run "$WORK/list_and_stream" >"$WORK/list_and_stream.out" 2>&1 \
    || { cat "$WORK/list_and_stream.out" >&2; fail "the C example failed on the wheel's shared object"; }
  grep -q "camera 0: 0bda:5840" "$WORK/list_and_stream.out" && grep -q "frame 5: 196608 bytes" "$WORK/list_and_stream.out" \
    || { cat "$WORK/list_and_stream.out" >&2; fail "the C example did not list the camera and stream 5 frames"; }
  echo "check-wheel: the C example streamed 5 frames through the wheel's $MODULE_NAME under qemu-aarch64 (virtual camera: $VCAM_LIB)"
fi
