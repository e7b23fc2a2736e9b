#!/usr/bin/env bash
# Builds the tests under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/, clang)
# and runs them with CTest, then a short run of each fuzzer:
#   bash scripts/asan_tests.sh [--fuzz-seconds N] [ctest arguments...]
# Any sanitizer report fails its test; so does a leak, save those named in
# tests/sanitizers/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=30
if [ "${1:-}" = --fuzz-seconds ]; then
  fuzz_seconds=$2
  shift 2
fi
jobs=${TP_JOBS:-$(nproc)}
bash scripts/asan_build.sh

# SDL loads EGL, and EGL the Mesa driver, at run time and unloads them when the context goes:
# their globals are then gone, what they pointed to looks leaked and the stacks show
# "<unknown module>". Loaded up front, they stay to the end, so LeakSanitizer scans their
# globals and a real leak inside them is named by library.
arch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
preload=()
for lib in libEGL.so.1 libGLESv2.so.2 libEGL_mesa.so.0 "/usr/lib/$arch/dri/swrast_dri.so"; do
  case "$lib" in
    /*) [ -e "$lib" ] && preload+=("$lib") ;;
    *) [ -e "/lib/$arch/$lib" ] || [ -e "/usr/lib/$arch/$lib" ] && preload+=("$lib") ;;
  esac
done
export LD_PRELOAD="${preload[*]}${LD_PRELOAD:+ $LD_PRELOAD}"
export ASAN_OPTIONS="detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
log=build-asan/ctest.log
ctest --test-dir build-asan --output-on-failure -j"$jobs" "$@" >"$log" 2>&1 || status=$?
unset LD_PRELOAD
grep -E "tests passed|Total Test time" "$log" || true
if [ "$status" -ne 0 ]; then
  grep -E "\*\*\*(Failed|Exception)|Timeout|ERROR: [A-Za-z]+Sanitizer|runtime error:|^SUMMARY" "$log" | head -n 40 || true
  echo "FAILED: tests under the sanitizers (whole output in $log)"
fi
if [ "$fuzz_seconds" -gt 0 ]; then
  bash scripts/fuzz.sh --no-build --seconds "$fuzz_seconds" || status=1
fi
exit "$status"
