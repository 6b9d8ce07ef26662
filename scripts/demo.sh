#!/usr/bin/env bash
# The main job: set everything up, then stream from the thermal camera for a
# few seconds, print per-frame statistics and the hot spot, and write a heat
# map (heatmap.png) of the last frame.
#
#   scripts/demo.sh [--virtual | --real] [--seconds S] [--output FILE]
#
# With a real camera (USB 0bda:5840) attached it is used; otherwise the
# virtual camera stands in. --virtual or --real forces the choice.
set -euo pipefail
cd "$(dirname "$0")/.."

camera=auto
args=()
for a in "$@"; do
  case "$a" in
    --virtual) camera=virtual ;;
    --real) camera=real ;;
    *) args+=("$a") ;;
  esac
done

real_camera_attached() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ -r "$d/idVendor" ] && [ -r "$d/idProduct" ] || continue
    [ "$(cat "$d/idVendor")" = "0bda" ] && [ "$(cat "$d/idProduct")" = "5840" ] && return 0
  done
  return 1
}
if [ "$camera" = auto ]; then
  if real_camera_attached; then camera=real; else camera=virtual; fi
fi

scripts/setup.sh

if [ "$camera" = real ]; then
  echo "demo: using the thermal camera attached to this machine"
  exec .venv/bin/python examples/thermal_snapshot.py "${args[@]}"
fi

echo "demo: no thermal camera attached; using the virtual camera"
source scripts/steps.sh
steps_begin demo
BUILD=build/cpp
step "configuring the virtual camera's build" \
  cmake -S . -B "$BUILD" -G Ninja -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_MODULE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "building the virtual camera" cmake --build "$BUILD" --target vcam
VCAM_LIBRARY="$PWD/$BUILD/vcam/libvcam.so" \
  exec .venv/bin/python vcam/python/run_virtual.py examples/thermal_snapshot.py "${args[@]}"
