#!/usr/bin/env bash
# The monitor's long run: vorla-thermal-monitor's service (the reconnecting
# stream with its log) on the virtual camera, hit by a random fault every
# 30 to 90 s (unplug and replug, self-reset, firmware hang until a power
# cycle; each time the camera comes back on a new device number), with the
# wheel's libusb: built without udev, it hears of no hotplug event here.
# Prints and writes (build/soak/report.txt) the faults made and recovered,
# the time from the camera being back to the first new frame (p95), RSS and
# open descriptors of the first and the last ten minutes, threads left.
# Not part of scripts/test.sh: it runs for an hour by default.
#
#   scripts/monitor-soak.sh [--minutes 60] [--every 30-90] [--seed 1] [--libusb wheel|system]
#
# --libusb wheel (default) takes the libusb that scripts/build-wheel.sh
# built for the wheel (build/wheel-deps/prefix/lib); system the machine's.
# Exits non-zero when a fault was not recovered or a thread was left.
set -euo pipefail
cd "$(dirname "$0")/.."

MINUTES=60 EVERY=30-90 SEED=1 LIBUSB=wheel
while (($#)); do
  case $1 in
    --minutes) MINUTES=$2 ;;
    --every) EVERY=$2 ;;
    --seed) SEED=$2 ;;
    --libusb) LIBUSB=$2 ;;
    *) echo "usage: $0 [--minutes N] [--every MIN-MAX] [--seed S] [--libusb wheel|system]" >&2; exit 2 ;;
  esac
  shift 2
done
LIBDIR=
if [ "$LIBUSB" = wheel ]; then
  LIBDIR=$PWD/build/wheel-deps/prefix/lib
  [ -f "$LIBDIR/libusb-1.0.so.0" ] || { echo "monitor-soak: no $LIBDIR; run scripts/build-wheel.sh" >&2; exit 1; }
fi
VCAM=${VCAM_LIBRARY:-$PWD/build/cpp/vcam/libvcam.so}
[ -f "$VCAM" ] || { echo "monitor-soak: no $VCAM; build the tests (scripts/test.sh) or set VCAM_LIBRARY" >&2; exit 1; }
mkdir -p build/soak
echo "monitor-soak: $MINUTES min, a fault every $EVERY s, seed $SEED, $LIBUSB libusb; log: build/soak/monitor.log" >&2
LD_LIBRARY_PATH=$LIBDIR VCAM_LIBRARY=$VCAM PYTHONPATH=$PWD/monitor \
  .venv/bin/python vcam/python/run_virtual.py scripts/monitor_soak.py "$MINUTES" "$EVERY" "$SEED" \
  build/soak/report.txt 2>build/soak/monitor.log && status=0 || status=$?
cat build/soak/report.txt 2>/dev/null || tail -20 build/soak/monitor.log
exit $status
