#!/usr/bin/env bash
# Runs every test: the C++ tests under CTest, then the Python tests, then the
# installed wheels' tests (one per CPython version this machine has), and the
# C++ tests and part of the Python tests built for aarch64 under emulation,
# all against the virtual camera (a USB device model behind umockdev's emulated
# usbfs, so the real libusb is exercised).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

BUILD=build/cpp
cmake -S . -B "$BUILD" -G Ninja -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_MODULE=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)"

status=0
ctest --test-dir "$BUILD" --output-on-failure --parallel "$(nproc)" || status=1

# The Python tests load the virtual camera into the interpreter itself.
VCAM_LIBRARY="$PWD/$BUILD/vcam/libvcam.so" \
LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+ $LD_PRELOAD}" \
  .venv/bin/python -m pytest -q || status=1

# The wheel users install: built, repaired with libusb bundled, installed in
# a fresh virtual environment and tested there with the system libusb hidden.
# CPython 3.11 (Debian 12, Raspberry Pi OS 12), 3.12 and 3.13: about four
# minutes each beyond 3.12's; 3.10 by hand (scripts/test-wheel.sh 3.10), for
# the test command's time.
scripts/test-wheel.sh 3.11 3.12 3.13 || status=1

# The C/C++ suite again, cross-compiled for 64-bit ARM and run under qemu,
# and the bytes both architectures must agree on; then the Python layer on
# ARM: Debian's arm64 CPython 3.11 and NumPy under qemu, the module built
# for it, a part of the Python suite and the Python digests.
scripts/test-aarch64.sh || status=1
scripts/test-aarch64-python.sh || status=1
exit $status
