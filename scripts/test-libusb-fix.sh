#!/usr/bin/env bash
# Shows that the fix the wheel's libusb carries (packaging/libusb/*.patch)
# removes the abort of libusb 1.0.26 on a camera that vanishes just before an
# alternate setting is selected: the unplug_stress program pauses 50 ms
# between the layer's check that the camera is there and libusb's
# libusb_set_interface_alt_setting() at stream start, and unplugs the
# virtual camera as the pause begins. Debian's libusb and the same source
# built as it is abort on the first trial (SIGABRT in usbi_mutex_destroy,
# from libusb_close); with the patches applied, every trial ends normally.
# Also checks that the wheel's libusb was built with the same patches.
#
# The libusb under test is built here from Debian's source package (the
# tarball scripts/build-wheel.sh fetches) with udev, unlike the wheel's:
# umockdev tells only udev's monitor of the unplug, and libusb must learn of
# it for the fault to show. Run by scripts/test-wheel.sh after the wheel is
# built; expects the CMake test build of scripts/test.sh (build/cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
steps_begin test-libusb-fix

apt_install_missing make pkg-config bzip2 patch libudev-dev
ROOT=$PWD
OUT=$ROOT/build/libusb-fix
PATCHES=("$ROOT"/packaging/libusb/*.patch)
TARBALL=$(ls build/wheel-deps/src/libusb-1.0_*.orig.tar.* 2>/dev/null | head -n1 || true)
[ -n "$TARBALL" ] || { echo "test-libusb-fix: no libusb source; run scripts/build-wheel.sh first" >&2; exit 1; }

# build NAME [PATCH...]: libusb from the tarball, with the patches given.
build() {
  local name=$1 src=$OUT/src-$1 fix
  shift
  rm -rf "$src" "$OUT/$name"
  mkdir -p "$src"
  tar -xf "$ROOT/$TARBALL" -C "$src" --strip-components=1
  for fix in "$@"; do patch -d "$src" -p1 --forward --batch <"$fix"; done
  (cd "$src" && ./configure --prefix="$OUT/$name" --enable-udev --disable-static --enable-shared &&
   make -j"$(nproc)" install)
}
step "building libusb from Debian's source as it is, with udev" build orig
step "building libusb from Debian's source with ${#PATCHES[@]} fix(es), with udev" build patched "${PATCHES[@]}"
step "building the unplug_stress program" cmake --build build/cpp --target unplug_stress

# run LIBDIR: the exit status of one pause-injected trial run (3 trials).
run() {
  local status=0
  env ${1:+LD_LIBRARY_PATH="$1"} LD_PRELOAD=libumockdev-preload.so.0 \
    timeout 120 build/cpp/tests/unplug_stress --trials 3 --pause-ms 50 --pause-in start \
    >"$OUT/run.out" 2>&1 || status=$?
  cat "$OUT/run.out" >>"$STEPS_LOG"
  echo "$status"
}
fail() { echo "test-libusb-fix: $*" >&2; exit 1; }
aborted=134  # 128 + SIGABRT
for lib in "" "$OUT/orig/lib"; do
  status=$(run "$lib")
  [ "$status" = "$aborted" ] && grep -q "usbi_mutex_destroy" "$OUT/run.out" \
    || fail "libusb ${lib:-of the system} did not abort as expected (exit $status): $(cat "$OUT/run.out")"
  echo "test-libusb-fix: libusb ${lib:-of the system}: aborts in usbi_mutex_destroy (before)"
done
status=$(run "$OUT/patched/lib")
[ "$status" = 0 ] && [ "$(grep -c ' ok$' "$OUT/run.out")" = 3 ] \
  || fail "the patched libusb failed (exit $status): $(cat "$OUT/run.out")"
echo "test-libusb-fix: libusb with the fix: 3 of 3 trials end normally (after)"

# The wheel's libusb was compiled with exactly these patches.
[ "$(cat build/wheel-deps/prefix/patches.sha256 2>/dev/null)" = "$(cat "${PATCHES[@]}" | sha256sum | cut -d' ' -f1)" ] \
  || fail "the wheel's libusb was not built with packaging/libusb/*.patch"
echo "test-libusb-fix: the wheel's libusb is built with the same fix"
