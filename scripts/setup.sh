#!/usr/bin/env bash
# Prepares a fresh Debian machine for building and testing: system packages,
# a Python 3.12 virtual environment in .venv, and the module installed in it.
# Safe to run again; it only does what is missing. Prints one line per step;
# what the steps themselves print goes to build/logs/setup.log, shown whole
# when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
steps_begin setup

# Building and the C++ tests; then what the live view's tests need: an X
# server without a screen, and the system libraries OpenCV's window support
# loads (OpenGL dispatch, GLib); the monitor's broker tests start Debian's
# mosquitto, and its page is tested in Debian's chromium (never a browser
# that a test tool downloads).
APT_PACKAGES=(build-essential cmake ninja-build pkg-config libusb-1.0-0-dev
              googletest libgtest-dev libumockdev-dev umockdev
              xvfb libgl1 libglib2.0-0 mosquitto chromium)
apt_install_missing "${APT_PACKAGES[@]}"

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
  PY=$(find_python312)
  rm -rf .venv
  step "creating .venv with $PY" "$PY" -m venv .venv
  step "upgrading pip in .venv" .venv/bin/python -m pip install -q --upgrade pip
fi

# The module in .venv is built the way a user of Debian 12 or Ubuntu 24.04
# builds it from source: pip installs the source distribution, made here
# first, with the system's CMake (Debian 12's is 3.25) rather than one from
# PyPI. Every Python test then runs on what that gives. (-P: the checkout's
# own build/ directory would otherwise stand in for the "build" package.
# --no-cache-dir: pip would otherwise keep the wheel it builds under the
# sdist's unchanging file name and install that again after a change.)
.venv/bin/python -P -c 'import build.__main__' 2>/dev/null ||
  step "installing the sdist builder (build) in .venv" .venv/bin/python -m pip install -q build
rm -rf build/sdist
step "building the source distribution into build/sdist/" \
  .venv/bin/python -P -m build --sdist --outdir build/sdist .
SDIST=$(ls build/sdist/vorla_thermal_camera-*.tar.gz)
SYSTEM_CMAKE=/usr/bin/cmake
step "building vorla_thermal_camera from $SDIST with the system's $("$SYSTEM_CMAKE" --version | head -n 1), installing it into .venv" \
  env CMAKE_EXECUTABLE="$SYSTEM_CMAKE" .venv/bin/python -m pip install -q --no-cache-dir --force-reinstall --no-deps "$SDIST"
step "installing what the tests, benchmarks and examples need into .venv" \
  .venv/bin/python -m pip install -q "vorla_thermal_camera[test,bench,examples,live]"
