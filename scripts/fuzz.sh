#!/usr/bin/env bash
# Fuzzes the scene-file loader, the script parser and the MIDI file reader with libFuzzer
# (build-asan/).
#   bash scripts/fuzz.sh [--minutes N | --seconds N] [--jobs N] [--no-build] [scene] [script] [midi]
# Each target runs for the given time (default 10 minutes), seeded from fuzz/corpus/<target>
# (and scenes/ for the scene loader); what it learns stays in build-asan/fuzz/corpus-<target>/
# for the next run. A crash, a sanitizer report, an escaped exception or an input slower than
# 10 s is a failure: the input lands in build-asan/fuzz/found-<target>/ and the script fails.
# With --jobs N, N processes share each target's time and go on after a failure, so a long
# run collects every fault it meets.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=600
jobs=1
build=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) seconds=$(($2 * 60)); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    scene|script|midi) targets+=("$1"); shift ;;
    *) echo "fuzz.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(scene script midi)
if [ "$build" -eq 1 ]; then
  fz=(); for t in "${targets[@]}"; do fz+=("tp_${t}_fuzzer"); done
  bash scripts/asan_build.sh "${fz[@]}"
fi

status=0
for t in "${targets[@]}"; do
  fuzzer=build-asan/fuzz/tp_${t}_fuzzer
  work=build-asan/fuzz/corpus-$t
  found=build-asan/fuzz/found-$t
  mkdir -p "$work" "$found"
  seeds=(fuzz/corpus/"$t")
  [ "$t" = scene ] && seeds+=(scenes)
  args=(-max_total_time="$seconds" -timeout=10 -max_len=32768 -rss_limit_mb=2560
        -dict=fuzz/"$t".dict -artifact_prefix="$found"/ -print_final_stats=1)
  [ "$jobs" -gt 1 ] && args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  echo "== fuzzing the $t input for ${seconds} s ($jobs process(es)); findings in $found/"
  before=$(find "$found" -type f | wc -l)
  rc=0
  "$fuzzer" "${args[@]}" "$work" "${seeds[@]}" >"build-asan/fuzz/$t.log" 2>&1 || rc=$?
  if [ "$jobs" -gt 1 ]; then
    grep -E "^#[0-9]+: cov" "build-asan/fuzz/$t.log" | tail -n 1 || true
  else
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss)" \
      "build-asan/fuzz/$t.log" || true
  fi
  after=$(find "$found" -type f | wc -l)
  if [ "$rc" -ne 0 ] || [ "$after" -gt "$before" ]; then
    grep -E "ERROR: [A-Za-z]+Sanitizer|^SUMMARY|runtime error:|what\(\):|Test unit written|ERROR: libFuzzer: (timeout|out-of-memory)" \
      "build-asan/fuzz/$t.log" | sort | uniq -c | sort -rn | head -n 20 || true
    echo "FAILED: the $t fuzzer found $((after - before)) input(s) in $found/ (log: build-asan/fuzz/$t.log;"
    echo "        see what one does with: build-asan/fuzz/tp_fuzz_replay $t <input>)"
    status=1
  fi
done
exit "$status"
