#!/usr/bin/env bash
# The long run behind the claim that unplugging the camera never kills the
# process: TRIALS times, the virtual camera is unplugged at a random moment
# while the SDK stops its stream, starts it again and closes the camera
# (tests/cpp/lifecycle/unplug_stress.cpp), with busy loops keeping both
# cores loaded. Trials run in batches of processes; a process that dies
# (libusb's abort is SIGABRT) is counted, and the next batch goes on after
# the trial it died in. Prints the figures at the end. Not part of
# scripts/test.sh: 1000 trials take several minutes.
#
#   scripts/unplug-stress.sh [--trials 1000] [--libusb system|orig|patched] [--load 2] [--seed 1]
#                            [--program PATH]
#
# --libusb: the system's libusb (default), or Debian's source built with
# udev as it is (orig) or with packaging/libusb/*.patch (patched), as
# scripts/test-libusb-fix.sh leaves them in build/libusb-fix. --program: an
# unplug_stress built elsewhere (another revision of the layer, to compare);
# by default the one of the CMake test build of scripts/test.sh (build/cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

TRIALS=1000 LIBUSB=system LOAD=2 SEED=1 BATCH=100 PROGRAM=
while (($#)); do
  case $1 in
    --trials) TRIALS=$2 ;;
    --libusb) LIBUSB=$2 ;;
    --load) LOAD=$2 ;;
    --seed) SEED=$2 ;;
    --program) PROGRAM=$2 ;;
    *) echo "usage: $0 [--trials N] [--libusb system|orig|patched] [--load N] [--seed S] [--program PATH]" >&2
       exit 2 ;;
  esac
  shift 2
done
LIBDIR=
if [ "$LIBUSB" != system ]; then
  LIBDIR=$PWD/build/libusb-fix/$LIBUSB/lib
  [ -f "$LIBDIR/libusb-1.0.so.0" ] || { echo "unplug-stress: no $LIBDIR; run scripts/test-libusb-fix.sh" >&2; exit 1; }
fi
if [ -z "$PROGRAM" ]; then
  cmake --build build/cpp --target unplug_stress >/dev/null
  PROGRAM=build/cpp/tests/unplug_stress
fi
OUT=build/unplug-stress
mkdir -p "$OUT"
LOG=$OUT/trials-$LIBUSB.log
: >"$LOG"

# The load: busy loops, ended (by their own ids) whatever happens.
LOADERS=()
stop_load() { local pid; for pid in "${LOADERS[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_load EXIT
for ((i = 0; i < LOAD; i++)); do
  (while :; do :; done) &
  LOADERS+=($!)
done

started=$(date +%s)
first=0 aborts=0 failures=0 aborted_trials=()
while ((first < TRIALS)); do
  count=$((TRIALS - first < BATCH ? TRIALS - first : BATCH))
  status=0
  env ${LIBDIR:+LD_LIBRARY_PATH="$LIBDIR"} LD_PRELOAD=libumockdev-preload.so.0 \
    "$PROGRAM" --trials "$count" --first "$first" --seed "$SEED" \
    >"$OUT/batch.out" 2>"$OUT/batch.err" || status=$?
  cat "$OUT/batch.out" "$OUT/batch.err" >>"$LOG"
  done_here=$(grep -c ' ok$' "$OUT/batch.out" || true)
  first=$((first + done_here))
  if ((status != 0)); then
    # The trial that was running when the process ended.
    if ((status == 134)); then aborts=$((aborts + 1)); else failures=$((failures + 1)); fi
    aborted_trials+=("$first:$status")
    first=$((first + 1))
  fi
  echo "unplug-stress: $first of $TRIALS trials, $aborts abort(s), $failures other failure(s), load $(cut -d' ' -f1 /proc/loadavg)"
done
stop_load

echo "unplug-stress: libusb: $(grep -m1 '^libusb ' "$LOG" || echo "$LIBUSB")"
echo "unplug-stress: $TRIALS trials in $(($(date +%s) - started)) s with $LOAD busy loops; load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
for phase in stop start close after; do
  echo "unplug-stress:   unplugged during $phase: $(grep -c " $phase [0-9]* ok$" "$LOG" || true) trial(s) ended normally"
done
echo "unplug-stress: aborts (SIGABRT): $aborts; other failures: $failures${aborted_trials[*]:+; trial:exit ${aborted_trials[*]}}"
((aborts == 0 && failures == 0))
