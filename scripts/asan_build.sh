#!/usr/bin/env bash
# Configures build-asan/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer, the tests and
# the libFuzzer targets, no benchmarks) and builds the given targets, or everything.
# The build's output goes to build-asan.log; on failure its tail is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
targets=()
for t in "$@"; do targets+=(--target "$t"); done
# -O1 with line tables only: quicker to build than the usual -O2 -g, and reports still name
# file and line. Assertions stay on.
opt="-O1 -gline-tables-only"
# The soak plays 5,000 frames here (about 14 scene switches): the sanitizers see every kind of
# event, while the release build's 20,000-frame soak checks memory; at 20,000 this build's
# soak alone took about 2.5 minutes of CI on 2 cores.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTP_BUILD_TESTS=ON -DTP_BUILD_BENCHMARKS=OFF -DTP_BUILD_FUZZERS=ON -DTP_SOAK_FRAMES=5000 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" \
  >build-asan.log 2>&1 &&
cmake --build build-asan "${targets[@]}" -j"${TP_JOBS:-$(nproc)}" >>build-asan.log 2>&1 || {
  tail -n 40 build-asan.log
  exit 1
}
