#!/usr/bin/env bash
# Builds and runs the project under a sanitizer, or runs one fuzz target.
#
#   scripts/sanitize.sh asan [PATTERN]       AddressSanitizer + UndefinedBehaviorSanitizer,
#                                            leak checks on: the whole C++ suite, then the
#                                            Python suite; build directory build/asan
#   scripts/sanitize.sh tsan [PATTERN]       ThreadSanitizer: the streaming suites (their
#                                            executables only); build directory build/tsan
#   scripts/sanitize.sh tsan all             ThreadSanitizer over the whole C++ suite, then
#                                            the Python suite
#   scripts/sanitize.sh fuzz TARGET SECONDS  one libFuzzer target for SECONDS of wall
#                                            clock (needs clang); build directory build/fuzz
#   scripts/sanitize.sh fuzz list            the fuzz targets
#
# Every setting a run needs is in here and in CMake; nothing has to be
# exported beforehand. A PATTERN (ctest -R) narrows the C++ tests and skips
# the Python suite. A fuzz run grows its corpus in build/fuzz/corpus/TARGET,
# seeded from tests/fuzz/corpus/, and writes crashes to
# build/fuzz/findings/TARGET. None of this is part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 1 ] || usage
mode=$1
shift
jobs=$(nproc)

# The streaming suites: the tests that move frames or payloads, through the
# real libusb and the virtual camera, or through the layers' own threads,
# and the executables that hold them.
TSAN_STREAMING='^([A-Za-z/]*Stream[A-Za-z]*|Frame(Handoff|Get|Lookup|Buffers)|PayloadProcessing|Transfer[A-Za-z]*|TimedOutTransfers|Delivery)\.'
TSAN_TARGETS=(uvc_stream_unit_tests uvc_stream_camera_tests oskel_sdk_test oskel_sdk_vcam_test vcam_model_tests)

# The instrumented module for the Python suite: .venv (pytest, NumPy, mypy,
# OpenCV, the interpreter the module is built for) unless scripts/setup.sh
# or scripts/test.sh made it already, and pybind11's CMake files, kept
# inside the build directory.
module_args() {
  .venv/bin/python -c 'import pytest, numpy, mypy, cv2' 2>/dev/null || scripts/setup.sh >/dev/null
  [ -d "$BUILD/pytools/pybind11" ] ||
    .venv/bin/python -m pip install -q --target "$BUILD/pytools" "pybind11>=3,<4"
  MODULE_ARGS=(-DVORLA_BUILD_MODULE=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python"
               -Dpybind11_DIR="$PWD/$BUILD/pytools/pybind11/share/cmake/pybind11")
}

# The Python suite on the instrumented module: python_suite RUNTIME
# [VAR=VALUE...] [-- PYTEST ARGS...], RUNTIME being asan or tsan.
#
# The module is installed as pip lays it out (headers and pkg-config file
# beside it, which the suite checks) into a directory that comes first on
# the path, ahead of the one installed in .venv. The sanitizer runtime is
# the first library loaded, and the C++ runtime right after it: the
# interpreter does not link libstdc++, and the runtime must find the real
# __cxa_throw when it starts, or the first C++ exception aborts the process.
#
# One case is left out: the C example that the suite builds against the
# installed files. A plain C program with a sanitizer runtime preloaded
# hangs in glib's start-up under umockdev's preload; the C example runs
# instrumented in the C++ suite, and the installed layout is checked here.
python_suite() {
  local runtime=$1
  shift
  local vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  rm -rf "$BUILD/site"
  cmake --install "$BUILD" --prefix "$PWD/$BUILD/site" >/dev/null
  env "${vars[@]}" \
    PYTHONPATH="$PWD/$BUILD/site" \
    VCAM_LIBRARY="$PWD/$BUILD/vcam/libvcam.so" \
    LD_PRELOAD="$(gcc -print-file-name="lib$runtime.so"):$(gcc -print-file-name=libstdc++.so):libumockdev-preload.so.0" \
    .venv/bin/python -m pytest -q -p no:cacheprovider \
      --deselect tests/python/test_c_interface_install.py::test_c_example_built_from_the_installed_files_streams "$@"
}

case "$mode" in
asan)
  regex=${1:-}
  BUILD=build/asan
  module_args
  cmake -S . -B "$BUILD" -G Ninja -DVORLA_BUILD_TESTS=ON "${MODULE_ARGS[@]}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_SANITIZE=address >/dev/null
  cmake --build "$BUILD" --parallel "$jobs"
  status=0
  ctest --test-dir "$BUILD" --output-on-failure --parallel "$jobs" ${regex:+-R "$regex"} || status=1
  if [ -z "$regex" ]; then
    # CPython keeps its own objects alive until exit by design, so leaks
    # are checked by the C++ suite, where every allocation is ours. The
    # virtual camera's runner starts programs with umockdev's preload put
    # first, ahead of the ASan runtime; ASan is told to accept that order.
    python_suite asan ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1 ||
      status=1
  fi
  exit $status
  ;;
tsan)
  regex=${1:-$TSAN_STREAMING}
  BUILD=build/tsan
  MODULE_ARGS=(-DVORLA_BUILD_MODULE=OFF)
  [ "$regex" = all ] && module_args
  cmake -S . -B "$BUILD" -G Ninja -DVORLA_BUILD_TESTS=ON "${MODULE_ARGS[@]}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_SANITIZE=thread >/dev/null
  if [ "$regex" != all ]; then
    cmake --build "$BUILD" --parallel "$jobs" --target "${TSAN_TARGETS[@]}"
    ctest --test-dir "$BUILD" --output-on-failure --parallel "$jobs" -R "$regex"
    exit
  fi
  cmake --build "$BUILD" --parallel "$jobs"
  status=0
  ctest --test-dir "$BUILD" --output-on-failure --parallel "$jobs" || status=1
  # The options the C++ tests on the virtual camera run with (see
  # vcam/tsan_vcam.supp). Two cases are left out: they block NumPy's
  # import, and ThreadSanitizer's pthread_once does not survive the
  # exception thrown from the function it runs, so the next attempt to
  # load NumPy's C API waits for ever.
  python_suite tsan \
      TSAN_OPTIONS="ignore_noninstrumented_modules=1:history_size=7:halt_on_error=1:suppressions=$PWD/vcam/tsan_vcam.supp" -- \
      --deselect "tests/python/test_camera_object.py::test_numpy_is_imported_when_the_stream_starts[blocked-ModuleNotFoundError numpy]" \
      --deselect tests/python/test_module_entry.py::test_imports_without_numpy_and_the_first_array_call_raises_numpys_import_error ||
    status=1
  exit $status
  ;;
fuzz)
  BUILD=build/fuzz
  targets() { ls tests/fuzz/*_fuzzer.cpp | sed 's#.*/##; s#_fuzzer\.cpp$##'; }
  [ $# -ge 1 ] || usage
  if [ "$1" = list ]; then
    targets
    exit 0
  fi
  [ $# -eq 2 ] || usage
  target=${1%_fuzzer}
  seconds=$2
  if ! targets | grep -qx "$target"; then
    echo "unknown fuzz target '$target'; known: $(targets | tr '\n' ' ')" >&2
    exit 2
  fi
  command -v clang++ >/dev/null || { echo "the fuzz targets need clang (apt-get install clang)" >&2; exit 2; }
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_MODULE=OFF \
        -DVORLA_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" --target "${target}_fuzzer"
  # The checked-in seeds: tests/fuzz/corpus/<target>s or <target>.
  seeds=tests/fuzz/corpus/${target}s
  [ -d "$seeds" ] || seeds=tests/fuzz/corpus/$target
  corpus=$BUILD/corpus/$target
  findings=$BUILD/findings/$target
  mkdir -p "$corpus" "$findings"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  before=$(ls "$corpus" | wc -l)
  echo "fuzz: $target for ${seconds}s; corpus $corpus ($before files), seeds $seeds, findings $findings"
  started=$(date +%s)
  set +e
  "$BUILD/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$findings/" "${dirs[@]}"
  rc=$?
  set -e
  elapsed=$(( $(date +%s) - started ))
  echo "fuzz: $target exit $rc after ${elapsed}s; corpus $before -> $(ls "$corpus" | wc -l) files; findings: $(ls "$findings" | wc -l)"
  # libFuzzer ends early only on a finding: the target's own check, a crash
  # or a sanitizer report. That is a failure, however soon it came.
  if [ "$rc" -ne 0 ]; then
    echo "fuzz: $target STOPPED EARLY after ${elapsed}s of ${seconds}s: the input is in $findings" >&2
    exit 1
  fi
  exit 0
  ;;
*) usage ;;
esac
