#!/usr/bin/env bash
# The C/C++ suite on 64-bit ARM, on an x86-64 machine: cross-compiled with
# Debian's aarch64 GNU toolchain, run under qemu-aarch64-static, against the
# virtual camera and Debian's own arm64 libusb, umockdev and GLib. Then the
# bytes that must not depend on the processor (conversions, statistics, the
# virtual camera's scenes) are digested natively and under emulation, and the
# two outputs must be identical.
#
# Only the cross compiler and qemu are installed on the machine; the arm64
# libraries are unpacked into build/aarch64/libs (scripts/aarch64-libs.sh).
#
# Expects the native test build of scripts/test.sh (build/cpp), for the
# native half of the comparison. Prints one line per step; the steps' output
# goes to build/logs/test-aarch64.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
steps_begin test-aarch64

source scripts/aarch64-libs.sh
aarch64_libs

ROOT=$PWD/build/aarch64
BUILD=$ROOT/cpp
NATIVE_BUILD=build/cpp

step "configuring the aarch64 test build" \
  cmake -S . -B "$BUILD" -G Ninja -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_MODULE=OFF \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/tests/aarch64/toolchain.cmake" \
        -DVORLA_AARCH64_LIBS="$AARCH64_LIBS"
step "cross-compiling the C/C++ suite for aarch64" cmake --build "$BUILD" --parallel "$(nproc)"

status=0
echo "test-aarch64: running the C/C++ suite under qemu-aarch64-static"
start=$SECONDS
ctest --test-dir "$BUILD" --output-on-failure --parallel "$(nproc)" || status=1
echo "test-aarch64: the emulated suite took $((SECONDS - start)) s"

# The same bytes on both architectures.
if [ ! -f "$NATIVE_BUILD/CMakeCache.txt" ]; then
  step "configuring the native test build" \
    cmake -S . -B "$NATIVE_BUILD" -G Ninja -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_MODULE=OFF \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
step "building the native digests" cmake --build "$NATIVE_BUILD" --target arch_digests
PRELOAD=$(sed -n 's/^VCAM_PRELOAD_LIBRARY:FILEPATH=//p' "$BUILD/CMakeCache.txt")
LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+ $LD_PRELOAD}" \
  "$NATIVE_BUILD/tests/arch_digests" >"$ROOT/digests.x86_64" || status=1
LD_PRELOAD="$PRELOAD" aarch64_run "$BUILD/tests/arch_digests" >"$ROOT/digests.aarch64" || status=1
if [ -s "$ROOT/digests.x86_64" ] && diff -u "$ROOT/digests.x86_64" "$ROOT/digests.aarch64"; then
  echo "test-aarch64: $(wc -l <"$ROOT/digests.x86_64") digests (conversions, statistics, scenes) identical on x86-64 and aarch64"
else
  echo "test-aarch64: FAILED: the digests differ between x86-64 and aarch64 (above)" >&2
  status=1
fi
exit $status
