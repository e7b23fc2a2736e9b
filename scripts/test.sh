#!/usr/bin/env bash
# Builds everything into build/ and runs every test (headless: EGL on Mesa, null audio).
# The advert tests also run under ThreadSanitizer, from a separate small build (build-tsan/)
# of that one test program and what it links; every test runs again under AddressSanitizer
# and UndefinedBehaviorSanitizer from build-asan/ (clang), followed by a short run of each
# fuzzer (scripts/asan_tests.sh); and the web build's tests (under node and in headless
# Chromium) run from build-web/ through scripts/web.sh. Any of them failing fails the
# script. The native CTest summary comes last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTP_BUILD_TESTS=ON -DTP_BUILD_BENCHMARKS=ON
cmake --build build -j"$jobs"

tsan_tests() {
  local flags=-fsanitize=thread
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTP_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    >build-tsan.log 2>&1 &&
  cmake --build build-tsan --target tp_advert_tests -j"$jobs" >>build-tsan.log 2>&1 || {
    tail -n 40 build-tsan.log
    return 1
  }
  # Without address randomisation: some kernels lay out memory where TSan cannot run.
  local run=()
  command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null && run=(setarch "$(uname -m)" -R)
  TSAN_OPTIONS="second_deadlock_stack=1 ${TSAN_OPTIONS:-}" "${run[@]}" build-tsan/tests/adverts/tp_advert_tests --gtest_brief=1
}
echo "== the web build and its tests (build-web/)"
web_status=0
bash scripts/web.sh || web_status=$?

echo "== advert tests under ThreadSanitizer (build-tsan/)"
tsan_status=0
tsan_tests || tsan_status=$?

echo "== every test under AddressSanitizer + UBSan (build-asan/), then 30 s of each fuzzer"
asan_status=0
bash scripts/asan_tests.sh --fuzz-seconds 30 || asan_status=$?

ctest_status=0
ctest --test-dir build --output-on-failure -j"$jobs" || ctest_status=$?
if [ "$web_status" -ne 0 ]; then
  echo "FAILED: the web build or its tests (see above, after '== the web build')"
  exit 1
fi
if [ "$tsan_status" -ne 0 ]; then
  echo "FAILED: the advert tests under ThreadSanitizer (see above; build log in build-tsan.log)"
  exit 1
fi
if [ "$asan_status" -ne 0 ]; then
  echo "FAILED: the tests under AddressSanitizer/UBSan or a fuzzer (see above, after '== every test')"
  exit 1
fi
exit "$ctest_status"
